#pragma once
// The NLM's jobs: every submitted record by its description and whether it is active.
// Kept in JOBS.DAT of the state directory, rewritten as a whole through a temporary file
// and a rename, so a crash leaves the old file whole. The results of the runs are the
// worker's (RESULTS.QMS beside it).
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "wire/jobrecord.h"

namespace qm::server {

struct StoredJob {
    JobRecord record;
    bool active = false;
};

class JobStore {
public:
    // An empty directory keeps the jobs in memory only.
    explicit JobStore(std::string stateDirectory) : directory_(std::move(stateDirectory)) {}

    // False (with a reason) when the file exists but can't be read or is damaged.
    bool Load(std::string& error);
    // A new description adds a job, a known one replaces its record; the job becomes active.
    bool Submit(const JobRecord& record, std::string& error);
    // False when no job has that description.
    bool Deactivate(const std::string& description, std::string& error);
    const StoredJob* Find(const std::string& description) const;
    // Descriptions of the active jobs in description order.
    std::vector<std::string> ActiveDescriptions() const;
    // The records of the active jobs in description order.
    std::vector<JobRecord> ActiveJobs() const;

    static constexpr const char* kFileName = "JOBS.DAT";

private:
    bool Save(std::string& error);

    std::string directory_;
    std::map<std::string, StoredJob> jobs_;
};

}  // namespace qm::server
