#pragma once
// The NLM's scan of one job: it walks the job's volume (or every volume for "*") from the
// starting path, picks directories by the directory list and files by the file masks, and
// then scans the files with the scan engine and acts on what it finds (FileActions), or
// marks, checks or deletes the integrity data (IntegrityOperations). Everything is reached through directory descriptors without
// following symbolic links, so nothing outside a volume's host directory is read or changed.
//
// A file is read through the descriptor it was opened with, and an action applies to that
// file only: when its name no longer refers to it (replaced, grown or changed meanwhile),
// it is left in place and logged so. Only regular files are opened. The walk holds a
// few directories open whatever the depth, and does not go below 128 levels.
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/scan/cleanrecord.h"
#include "server/scan/fileactions.h"
#include "server/scan/integrityoperations.h"
#include "server/scan/joblog.h"
#include "server/scan/ownfiles.h"
#include "server/scan/recordrules.h"
#include "server/scan/scanengine.h"
#include "server/scan/scanthreads.h"
#include "server/scan/volumepath.h"
#include "wire/jobrecord.h"

namespace qm::server {

struct ScanCounts {
    std::int32_t filesScanned = 0;
    std::int32_t virusesFound = 0;
    std::int32_t filesLeft = 0;  // infected files left in place
    // Of the files scanned, those the engine could not read in full (a read error, a
    // scratch directory it could not use): not fully scanned, and the run not done.
    std::int32_t filesNotRead = 0;
};

struct ScannerSettings {
    // Where the engine comes from: a run takes its current engine once, at its start, and
    // scans every file with it; ScanFile takes the current one for each file. Null: files
    // are not scanned (integrity operations need none).
    const ScanEngine* engine = nullptr;
    // The threads the files are scanned on; null: on the walking thread.
    ScanThreads* threads = nullptr;
    // Called for each file after it was read and before anything is done to it (tests
    // change the file here, as a user saving it at that moment would).
    std::function<void(const std::string& dosPath)> afterScan;
    // What the actions on infected files ask of the machine; none: the system's answers.
    FileActionSeams actions;
    // Where the files held under a temporary name are known, shared by every scan of the
    // server (a job's temporary is then no other job's file to scan); null: the scanner's own.
    OwnFiles* ownFiles = nullptr;
    // The clean verdicts of files scanned before (the description's clean-cache); null: every
    // file is scanned.
    CleanRecord* cleanRecord = nullptr;
};

class Scanner {
public:
    static constexpr std::string_view kTestString =
        "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
    static constexpr std::uint64_t kQuickBytes = 65536;  // quick scan: this much at each end
    static constexpr std::size_t kChunkBytes = 256 * 1024;
    // No deeper directory fits in a DOS path of 255 characters.
    static constexpr std::size_t kMaxDepth = 128;

    Scanner(const VolumeMap& volumes, JobLog& log, const std::atomic<bool>& stop, ScannerSettings settings = {});

    // Runs the job's operation. False when it could not run (a volume, a starting path or
    // a move path refused or missing), was stopped, or left files the engine could not
    // read; the log says why.
    bool Run(const JobRecord& job);
    // Scans one file of an open directory as the job says (the access monitoring).
    void ScanFile(const JobRecord& job, int dirFd, const std::string& name, const std::string& dosPath);
    // Read them when no scan runs (after Run, or between calls of ScanFile).
    const ScanCounts& Counts() const { return counts_; }
    // Told each file the scan leaves where it was not before: a moved file at its new
    // place, a file rewritten without the test string.
    void WhenWritten(FileActions::Written hook) { whenWritten_ = std::move(hook); }

    // Offsets at which the test string begins (what the remove action can take out of a
    // file), searched in chunks that overlap by one byte less than the string; with quick
    // only the first and the last 64 KB are read. A set stop flag ends the search between
    // chunks, so a huge file never holds up a shutdown.
    static std::vector<std::uint64_t> FindTestString(int fd, std::uint64_t size, bool quick,
                                                     const std::atomic<bool>* stop = nullptr);

private:
    enum class WalkEnd { kDone, kStopped, kFailed };
    struct Walk;
    struct Frame;
    using SharedDir = std::shared_ptr<const UniqueFd>;

    WalkEnd RunOnVolume(const JobRecord& job, const std::string& volume, bool allVolumes, Walk& walk);
    bool PrepareMoveTarget(const JobRecord& job, Walk& walk);
    // Walks the tree below start (below: its names under the starting path). onThread:
    // the walk runs on a scanning thread, handed a subtree by another walk.
    WalkEnd WalkTree(const JobRecord& job, Walk& walk, SharedDir start, std::vector<std::string> below, bool onThread);
    // Hands the walks of the later half of a directory's subdirectories still to walk to a
    // scanning thread when one is free for them: a scan's walk spreads over the threads,
    // so a rescan is not held up by one walking thread. False when they stay the caller's.
    bool HandOffSubdirectories(const JobRecord& job, Walk& walk, const SharedDir& dir,
                               const std::vector<std::string>& below, std::vector<std::string>& names);
    // The subdirectory name of dir, opened to be walked: nothing (and a line in the log)
    // when it is too deep, can't be opened or lies outside the volume.
    UniqueFd OpenSubdirectory(Walk& walk, int dirFd, const std::vector<std::string>& below, const std::string& name);
    WalkEnd EnterDirectory(const JobRecord& job, Walk& walk, const SharedDir& dir,
                           const std::vector<std::string>& below, std::vector<Frame>& frames, bool onThread);
    SharedDir ReturnToParent(Walk& walk, const SharedDir& dir, std::vector<std::string>& below,
                             std::vector<Frame>& frames);
    // Runs the task on the scanning threads: waiting for room from the job's own thread,
    // or here when there is none from a scanning thread (onThread).
    void Dispatch(ScanThreads::Batch& batch, ScanThreads::Task task, bool onThread = false);
    void ProcessFile(const JobRecord& job, Walk& walk, int dirFd, const std::string& name, const std::string& dosPath);
    // Files of one directory whose clean verdicts stand in the record: counted and logged
    // as their scans would be, without reading them; the others are scanned (handed on to
    // the scanning threads, or here when they have no room).
    void TakeRecordedVerdicts(const JobRecord& job, Walk& walk, const SharedDir& dir, dev_t dirDevice,
                              const std::string& dosDir, const std::vector<std::string>& names);
    // Records the verdict of a file just scanned when it may stand for its next scans.
    void RecordVerdict(const JobRecord& job, int fd, const struct stat& opened, const ScanResult& result,
                       const char* compressedKind, const std::string& dosPath);
    // The job's action on an infected file: done (it is no longer there as it was, or no
    // longer infected) or left in place, and the end of its log line; stopped in the middle.
    enum class ActionEnd { kDone, kLeft, kStopped };
    ActionEnd Act(const JobRecord& job, Walk& walk, int dirFd, const std::string& name, int fd,
                  const struct stat& scanned, const ScanResult& result, std::string& lineEnd);
    void AddCounts(std::int32_t scanned, std::int32_t found, std::int32_t left, std::int32_t notRead = 0);
    // Whether an open directory is still below the root of the walk's volume (a directory
    // may be moved out of it while the walk is inside).
    static bool InsideVolume(int dirFd, const Walk& walk);

    const VolumeMap& volumes_;
    JobLog& log_;
    const std::atomic<bool>& stop_;
    ScannerSettings settings_;
    std::mutex countsMutex_;  // the counts of a run, added to by every scanning thread
    ScanCounts counts_;
    std::shared_ptr<const CompiledEngine> engine_;  // what this run (or this monitored file) scans with
    ScanThreads::Batch files_;  // the scans and subtree walks a run has handed to the threads
    std::atomic<unsigned> walkers_{0};  // subtree walks handed to the threads and not ended
    FileActions::Written whenWritten_;
    OwnFiles localOwnFiles_;
    OwnFiles& ownFiles_;  // the settings' or the local one
    FileActions actions_;
    IntegrityOperations integrity_;
    RecordRules recordRules_;
    bool recordInUse_ = false;  // the record holds verdicts at the run's start
};

}  // namespace qm::server
