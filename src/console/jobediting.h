#pragma once
// The job editor as the job list screen hands over to it (Ins, Enter). The editor lies a
// layer above the console, so the console's wiring implements this and passes the call on.
namespace qm {

class JobEditing {
public:
    virtual ~JobEditing() = default;
    // existing: change the job list's selected job, else add a new one.
    virtual void EditJob(bool existing, bool accessMonitoring) = 0;
};

}  // namespace qm
