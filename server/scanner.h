#pragma once
// The NLM's scan of one job: it walks the job's volume (or every volume for "*") from the
// starting path, picks directories by the directory list and files by the file masks, and
// then scans the files for the test virus and acts on what it finds, or marks, checks or
// deletes the integrity data. Everything is reached through directory descriptors without
// following symbolic links, so nothing outside a volume's host directory is read or changed.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "server/joblog.h"
#include "server/volumepath.h"
#include "wire/jobrecord.h"

namespace qm::server {

struct ScanCounts {
    std::int32_t filesScanned = 0;
    std::int32_t virusesFound = 0;
    std::int32_t filesLeft = 0;  // infected files left in place
};

class Scanner {
public:
    static constexpr std::string_view kTestString =
        "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
    static constexpr std::string_view kVirusName = "EICAR-Test-File";
    static constexpr std::uint64_t kQuickBytes = 65536;  // quick scan: this much at each end
    static constexpr std::size_t kChunkBytes = 256 * 1024;
    // Names the scan never lists: the integrity files and the scanner's own temporary files.
    static bool IsOwnFile(std::string_view name);

    Scanner(const VolumeMap& volumes, JobLog& log, const std::atomic<bool>& stop);

    // Runs the job's operation. False when it could not run (a volume, a starting path or
    // a move path refused or missing) or was stopped; the log says why.
    bool Run(const JobRecord& job);
    // Scans one file of an open directory as the job says (the access monitoring).
    void ScanFile(const JobRecord& job, int dirFd, const std::string& name, const std::string& dosPath);
    const ScanCounts& Counts() const { return counts_; }
    // Told each file the scan leaves where it was not before: a moved file at its new
    // place, a file rewritten without the test string.
    void WhenWritten(std::function<void(int dirFd, const std::string& name)> hook) { whenWritten_ = std::move(hook); }

    // Whether the job's file masks take this file.
    static bool FileSelected(const JobRecord& job, std::string_view name);
    // Offsets at which the test string begins, searched in chunks that overlap by one byte
    // less than the string; with quick only the first and the last 64 KB are read. A set
    // stop flag ends the search between chunks, so a huge file never holds up a shutdown.
    static std::vector<std::uint64_t> FindTestString(int fd, std::uint64_t size, bool quick,
                                                     const std::atomic<bool>* stop = nullptr);

private:
    enum class DirSelection { kSkip, kPassThrough, kTake };
    struct Walk;

    bool RunOnVolume(const JobRecord& job, const std::string& volume, bool allVolumes, Walk& walk);
    bool PrepareMoveTarget(const JobRecord& job, Walk& walk);
    DirSelection SelectDirectory(const JobRecord& job, const std::vector<std::string>& below) const;
    bool WalkDirectory(const JobRecord& job, Walk& walk, int dirFd, std::vector<std::string>& below);
    void ProcessFile(const JobRecord& job, Walk& walk, int dirFd, const std::string& name, const std::string& dosPath);
    void MarkDirectory(int dirFd, const std::vector<std::string>& names, const std::string& dosDir);
    void CheckDirectory(int dirFd, const std::vector<std::string>& names, const std::string& dosDir);
    bool RemoveTestString(int dirFd, const std::string& name, const std::vector<std::uint64_t>& offsets,
                          std::string& error);
    bool MoveInfected(int dirFd, const std::string& name, Walk& walk, std::string& movedTo, std::string& error);

    const VolumeMap& volumes_;
    JobLog& log_;
    const std::atomic<bool>& stop_;
    ScanCounts counts_;
    std::function<void(int, const std::string&)> whenWritten_;
};

}  // namespace qm::server
