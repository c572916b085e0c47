#pragma once
// The NLM's jobs: every submitted record by its description, whether it is active, and
// the result of its last run. Kept in one file of the state directory, rewritten as a
// whole through a temporary file and a rename, so a crash leaves the old file whole.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "wire/datetime.h"
#include "wire/jobrecord.h"

namespace qm::server {

struct JobResult {
    std::uint16_t code = 2;  // waiting to start
    DateTime finished;
    std::int32_t filesScanned = 0;
    std::int32_t virusesFound = 0;
    std::int32_t filesLeft = 0;
};

struct StoredJob {
    JobRecord record;
    bool active = false;
    JobResult result;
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

    static constexpr const char* kFileName = "JOBS.DAT";

private:
    bool Save(std::string& error);

    std::string directory_;
    std::map<std::string, StoredJob> jobs_;
};

}  // namespace qm::server
