#pragma once
// The file access monitoring job: while it is active, every file of every volume that is
// closed after writing (or moved in) is scanned against the job's masks at once. The
// kernel's inotify reports the events; the descriptor goes into the server's poll loop and
// HandleEvents() does the work when it is readable. New directories are watched as they
// appear, and the files already in them are scanned.
#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "server/joblog.h"
#include "server/scanner.h"
#include "server/volumepath.h"
#include "wire/jobrecord.h"

namespace qm::server {

class AccessMonitor {
public:
    // Each file is scanned with the engine's current compiled engine.
    AccessMonitor(const VolumeMap& volumes, JobLog& log, const ScanEngine* engine);
    ~AccessMonitor() = default;
    AccessMonitor(const AccessMonitor&) = delete;
    AccessMonitor& operator=(const AccessMonitor&) = delete;

    bool Start(const JobRecord& job, std::string& error);
    void Stop();
    bool Running() const { return inotify_.Valid(); }
    int Fd() const { return inotify_.Get(); }
    // Reads what the kernel has reported and scans the files; returns without waiting.
    void HandleEvents();
    const ScanCounts& Counts() const { return scanner_.Counts(); }

private:
    struct Watched {
        std::string volume;
        std::vector<std::string> components;  // host names below the volume root
    };
    void WatchTree(const std::string& volume, std::vector<std::string>& components, bool scanFiles);
    void ScanIn(const Watched& dir, const std::string& name);

    const VolumeMap& volumes_;
    JobLog& log_;
    std::atomic<bool> neverStop_{false};
    Scanner scanner_;
    JobRecord job_{};
    UniqueFd inotify_;
    std::map<int, Watched> watches_;
};

}  // namespace qm::server
