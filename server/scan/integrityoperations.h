#pragma once
// The integrity operations of a job on each directory its walk takes: marking measures
// the files (size, modification time and digest) and writes the directory's integrity
// data anew (or removes it when no file is left); checking measures them again and logs
// each file new, changed or missing since it was marked, a changed file counting as a
// virus found and left in place; deleting removes the data. The files are measured on the
// scanning threads; each measured file counts as scanned.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "server/scan/integrity.h"
#include "server/scan/joblog.h"
#include "server/scan/ownfiles.h"
#include "server/scan/scanthreads.h"
#include "wire/jobrecord.h"

namespace qm::server {

class IntegrityOperations {
public:
    // Adds to the run's counts.
    using Count = std::function<void(std::int32_t scanned, std::int32_t found, std::int32_t left)>;
    // Told the integrity file once it is written (read at each write).
    using Written = std::function<void(int dirFd, const std::string& name)>;

    // threads: null, the files are measured on the walking thread.
    IntegrityOperations(JobLog& log, OwnFiles& ownFiles, const std::atomic<bool>& stop, ScanThreads* threads,
                        const Written& written, Count count)
        : log_(log), ownFiles_(ownFiles), stop_(stop), threads_(threads), written_(written), count_(std::move(count)) {}

    // The job's operation (JobRecord::kMarkIntegrity, kCheckIntegrity or kDeleteIntegrity)
    // on a directory; files: those its masks take there, not the integrity file. False,
    // doing nothing, for any other operation.
    bool OnDirectory(std::uint8_t operation, int dirFd, const std::vector<std::string>& files, const std::string& dosDir);

private:
    void Mark(int dirFd, const std::vector<std::string>& names, const std::string& dosDir);
    void Check(int dirFd, const std::vector<std::string>& names, const std::string& dosDir);
    void Delete(int dirFd, const std::string& dosDir);
    std::optional<IntegrityEntry> Measure(int dirFd, const std::string& name, const std::string& dosPath);
    void Dispatch(ScanThreads::Batch& batch, ScanThreads::Task task);

    JobLog& log_;
    OwnFiles& ownFiles_;
    const std::atomic<bool>& stop_;
    ScanThreads* const threads_;
    const Written& written_;
    const Count count_;
};

}  // namespace qm::server
