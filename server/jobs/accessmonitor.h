#pragma once
// The file access monitoring job: while it is active, every file of every volume that is
// closed after writing (or moved in) is scanned against the job's masks at once. The
// kernel's inotify reports the events; the monitoring has a thread of its own that first
// watches every directory of every volume and then serves the events, a bounded batch a
// turn, looking at its stop flag between events, so neither a flood of events nor a huge
// file keeps the server from answering or from stopping. New directories are watched as
// they appear, and the files already in them are scanned. Files the NLM itself has just
// written, moved or renamed are passed over (OwnFiles), so its own work never comes back
// to it as an event.
#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/scan/joblog.h"
#include "server/scan/ownfiles.h"
#include "server/scan/scanner.h"
#include "server/scan/volumepath.h"
#include "wire/jobrecord.h"

namespace qm::server {

class AccessMonitor {
public:
    // Directories deeper than this below a volume's root are not watched (no deeper path
    // fits in a DOS path of 255 characters); the walk logs where it stopped.
    static constexpr std::size_t kMaxDepth = 128;

    // The log is written by the monitoring's thread while it runs. Each file is scanned
    // with the engine's current compiled engine.
    AccessMonitor(const VolumeMap& volumes, JobLog& log, OwnFiles& ownFiles, const ScanEngine* engine);
    ~AccessMonitor();  // as Stop
    AccessMonitor(const AccessMonitor&) = delete;
    AccessMonitor& operator=(const AccessMonitor&) = delete;

    // Starts the thread, which watches the volumes ("File access monitoring watches N
    // directories" in the log once they all are) and then serves the events.
    bool Start(const JobRecord& job, std::string& error);
    // Ends the thread (a scan in progress stops before its next chunk) and the watches.
    void Stop();
    bool Running() const { return thread_.joinable(); }
    ScanCounts Counts() const;

private:
    struct Watched {
        std::string volume;
        std::vector<std::string> components;  // host names below the volume root
    };
    void Serve();
    // One read of the kernel's events and the work they ask for.
    void HandleEvents();
    // Watches the tree of an open directory, iteratively, at most kMaxDepth deep; with
    // scanFiles also scans the files found (a directory that just appeared).
    void WatchTree(const std::string& volume, std::vector<std::string> components, UniqueFd dir, bool scanFiles);
    void WatchTreeAt(const Watched& where, bool scanFiles);
    int AddWatch(int dirFd, const Watched& where);
    void ScanIn(int dirFd, const Watched& dir, const std::string& name);

    const VolumeMap& volumes_;
    JobLog& log_;
    OwnFiles& ownFiles_;
    const ScanEngine* engine_;
    JobRecord job_{};
    std::atomic<bool> stop_{false};
    std::unique_ptr<Scanner> scanner_;
    UniqueFd inotify_;
    UniqueFd wakeRead_, wakeWrite_;  // a byte in the pipe wakes the thread to stop
    std::thread thread_;
    std::map<int, Watched> watches_;  // the thread's own
    bool watchLimitLogged_ = false;
    mutable std::mutex countsMutex_;
    ScanCounts counts_;
};

}  // namespace qm::server
