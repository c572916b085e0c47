#pragma once
// The actions that change a job's state on the NLM: submitting it (F3, or from the job
// editor), deactivating it (F6) and deleting it (Del). Each sends one or two requests
// and updates the job's Submitted flag or takes the job out of the job list.
#include "console/joblist.h"
#include "nlmlink/requests.h"
#include "toolkit/boxes.h"
#include "toolkit/calendar.h"
#include "toolkit/screentoolkit.h"
#include "wire/jobrecord.h"

namespace qm {

inline constexpr std::string_view kNoNlmAnswer = "Can't communicate with Quillmar.NLM";

class JobActions {
public:
    JobActions(const ScreenToolkit& ui, Boxes& boxes, Calendar& calendar, JobList& jobs, NlmRequests& requests)
        : ui_(ui), boxes_(boxes), calendar_(calendar), jobs_(jobs), requests_(requests) {}

    // F3 on the job list screen: the selected job, unless it is the file access
    // monitoring job and the NLM does not support it.
    void SubmitSelectedJob();
    // Sends the record and sets its Submitted. An integrity job with a repeating
    // schedule is refused before anything is sent; a Now job is scheduled for the
    // current time plus 60 seconds. Every message leaves CancelFlag set.
    void SubmitJob(JobRecord& record);
    // F6 (false) and Del (true) for the selected job, each asked first. A deletion
    // deactivates the job on the NLM, has its log deleted and repairs the rows.
    void DeactivateOrDeleteJob(bool deleteJob);

private:
    void ShowPleaseWait();
    void ClosePleaseWait();
    void ScheduleNow(JobRecord& record);
    // The question in the error box with Yes and No as its two buttons; true for Yes.
    bool AskInErrorBox(std::string_view text);
    void RepairRowsAfterDeletion();

    const ScreenToolkit& ui_;
    Boxes& boxes_;
    Calendar& calendar_;
    JobList& jobs_;
    NlmRequests& requests_;
};

}  // namespace qm
