/*
 * Scans files as they are written to or moved into the watched volumes, using one background
 * thread fed by inotify. Start builds the descriptors and the scanner and then the thread, which
 * first walks each volume to set its watches and then alternates between waiting in poll and
 * handling one batch of events. The map from watch descriptor to volume and path turns an event
 * back into a directory, which is reopened from the volume root before a file in it is scanned.
 * Stop joins the thread before it clears what the two share; the counts alone have a mutex,
 * because callers read them while scans run.
 */
#include "server/jobs/accessmonitor.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "server/scan/directorylist.h"

namespace qm::server {

namespace {

// IN_CREATE is there for new directories, which need watches of their own; a new file waits for
// IN_CLOSE_WRITE, when its content has been written.
constexpr std::uint32_t kDirectoryEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_ONLYDIR;

struct Listing {
    std::vector<std::string> subdirectories;  // in name order
    std::vector<std::string> files;           // whether each is a regular file is looked at when it is scanned
};

Listing ListEntries(int dirFd) {
    Listing listing;
    // A directory that can't be listed counts as empty, so the walk goes on with its siblings.
    for (const DirectoryEntry& e : ListDirectory(dirFd).value_or(std::vector<DirectoryEntry>{})) {
        if (e.isDirectory) listing.subdirectories.push_back(e.name);
        else if (e.isFile) listing.files.push_back(e.name);
    }
    return listing;
}

std::string TooDeepText(const std::string& volume, const std::vector<std::string>& components) {
    return "Directories deeper than " + std::to_string(AccessMonitor::kMaxDepth) +
           " levels are not watched: those in " + DosPathText(volume, components);
}

}  // namespace

AccessMonitor::AccessMonitor(const VolumeMap& volumes, JobLog& log, OwnFiles& ownFiles, const ScanEngine* engine)
    : volumes_(volumes), log_(log), ownFiles_(ownFiles), engine_(engine) {}

AccessMonitor::~AccessMonitor() { Stop(); }

bool AccessMonitor::Start(const JobRecord& job, std::string& error) {
    Stop();
    job_ = job;
    inotify_ = UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    int wake[2] = {-1, -1};
    if (!inotify_.Valid() || ::pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        inotify_ = UniqueFd();
        return false;
    }
    wakeRead_ = UniqueFd(wake[0]);
    wakeWrite_ = UniqueFd(wake[1]);
    stop_ = false;
    scanner_ = std::make_unique<Scanner>(volumes_, log_, stop_, ScannerSettings{engine_, nullptr, {}, {}, &ownFiles_});
    // Files the scanner writes are noted as own, so the events they cause are dropped in ScanIn
    // instead of starting another scan.
    scanner_->WhenWritten([this](int dirFd, const std::string& name) { ownFiles_.NoteAt(dirFd, name); });
    {
        std::lock_guard lock(countsMutex_);
        counts_ = {};
    }
    // The thread comes last: it uses the descriptors, the scanner and stop_ without a lock, so
    // they must be in place before it runs.
    try {
        thread_ = std::thread([this] { Serve(); });
    } catch (const std::system_error& e) {
        error = e.what();
        Stop();
        return false;
    }
    return true;
}

void AccessMonitor::Stop() {
    if (thread_.joinable()) {
        // The flag is set before the byte is written, so the woken thread finds it set. The byte
        // is never read, so poll returns at once even if the write comes before the wait.
        stop_ = true;
        const char byte = 1;
        [[maybe_unused]] auto n = ::write(wakeWrite_.Get(), &byte, 1);
        thread_.join();
    }
    // Only after the join may these go, since the thread uses them. Closing the inotify descriptor
    // also drops its watches in the kernel.
    inotify_ = UniqueFd();
    wakeRead_ = UniqueFd();
    wakeWrite_ = UniqueFd();
    watches_.clear();
    watchLimitLogged_ = false;
    scanner_.reset();
}

ScanCounts AccessMonitor::Counts() const {
    std::lock_guard lock(countsMutex_);
    return counts_;
}

void AccessMonitor::Serve() {
    for (const auto& [volume, host] : volumes_) {
        if (stop_) return;
        std::string error;
        UniqueFd root = OpenVolumeRoot(volumes_, volume, error);
        if (!root.Valid()) {
            log_.Line("Volume " + volume + " can't be watched: " + error);
            continue;
        }
        // Files already present at the start are not scanned, only watched for changes.
        WatchTree(volume, {}, std::move(root), false);
    }
    if (stop_) return;
    log_.Line("File access monitoring watches " + std::to_string(watches_.size()) + " directories");
    while (!stop_) {
        pollfd fds[2] = {{inotify_.Get(), POLLIN, 0}, {wakeRead_.Get(), POLLIN, 0}};
        // An interrupted wait leaves revents at zero, so the loop simply polls again.
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
            log_.Line(std::string("File access monitoring ends: ") + std::strerror(errno));
            return;
        }
        if (!stop_ && (fds[0].revents & POLLIN)) HandleEvents();
    }
}

int AccessMonitor::AddWatch(int dirFd, const Watched& where) {
    // Watching through the descriptor's own name watches exactly the directory opened,
    // and costs nothing however deep it lies.
    const std::string self = "/proc/self/fd/" + std::to_string(dirFd);
    const int wd = ::inotify_add_watch(inotify_.Get(), self.c_str(), kDirectoryEvents);
    if (wd < 0) {
        // Past the system's limit of watches every directory fails alike: said once.
        if (errno != ENOSPC || !watchLimitLogged_)
            log_.Line("Can't watch " + DosPathText(where.volume, where.components) + ": " + std::strerror(errno));
        watchLimitLogged_ = watchLimitLogged_ || errno == ENOSPC;
        return -1;
    }
    watchLimitLogged_ = false;
    // The kernel returns the same descriptor for a directory already watched, so one met again
    // under a new path has its entry replaced, not doubled.
    watches_[wd] = where;
    return wd;
}

void AccessMonitor::WatchTree(const std::string& volume, std::vector<std::string> components, UniqueFd dir,
                              bool scanFiles) {
    // Depth first without recursion: one open directory for each level of the path being
    // walked, so never more than kMaxDepth + 1.
    struct Level {
        UniqueFd dir;
        std::vector<std::string> components;
        std::vector<std::string> pending;  // subdirectories still to walk, the last first
    };
    std::vector<Level> path;
    const auto enter = [&](UniqueFd fd, std::vector<std::string> where) {
        const Watched watched{volume, where};
        // The watch precedes the listing: an entry made in between is then reported as an event.
        // The other way round it could be missed; this way it may at worst be handled twice.
        if (AddWatch(fd.Get(), watched) < 0) return;
        Listing listing = ListEntries(fd.Get());
        if (scanFiles)
            for (const std::string& name : listing.files) {
                if (stop_) return;
                ScanIn(fd.Get(), watched, name);
            }
        // A directory with 128 components is still watched and its files scanned; only its
        // subdirectories are dropped.
        if (!listing.subdirectories.empty() && where.size() >= kMaxDepth) {
            log_.Line(TooDeepText(volume, where));
            listing.subdirectories.clear();
        }
        // Names are taken from the back, so reversing the list walks them in name order.
        std::reverse(listing.subdirectories.begin(), listing.subdirectories.end());
        path.push_back(Level{std::move(fd), std::move(where), std::move(listing.subdirectories)});
    };
    enter(std::move(dir), std::move(components));
    while (!path.empty() && !stop_) {
        Level& deepest = path.back();
        if (deepest.pending.empty()) {
            path.pop_back();
            continue;
        }
        // The name is taken out before enter runs, because enter may grow path and so invalidate
        // the reference deepest.
        const std::string name = std::move(deepest.pending.back());
        deepest.pending.pop_back();
        UniqueFd child(::openat(deepest.dir.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // A directory that has vanished or been replaced by a symbolic link since the listing is
        // skipped.
        if (!child.Valid()) continue;
        std::vector<std::string> where = deepest.components;
        where.push_back(name);
        enter(std::move(child), std::move(where));
    }
}

void AccessMonitor::WatchTreeAt(const Watched& where, bool scanFiles) {
    std::string error;
    UniqueFd root = OpenVolumeRoot(volumes_, where.volume, error);
    UniqueFd dir = root.Valid() ? OpenDirectoryBelow(root.Get(), where.components, false, error) : UniqueFd();
    if (dir.Valid()) WatchTree(where.volume, where.components, std::move(dir), scanFiles);
}

void AccessMonitor::ScanIn(int dirFd, const Watched& dir, const std::string& name) {
    struct stat info {};
    // The entry itself is examined, not a link's target, so links, devices and pipes are passed
    // over, as is a file already gone.
    if (::fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) return;
    if (ownFiles_.Holds(info)) return;  // the NLM's own work, as it left it
    scanner_->ScanFile(job_, dirFd, name, JoinDos(DosPathText(dir.volume, dir.components), name));
    // Only the monitoring's thread touches the scanner; other threads see this copy.
    std::lock_guard lock(countsMutex_);
    counts_ = scanner_->Counts();
}

void AccessMonitor::HandleEvents() {
    alignas(inotify_event) char buffer[16384];
    const ssize_t n = ::read(inotify_.Get(), buffer, sizeof buffer);
    if (n <= 0) return;  // EAGAIN: nothing more for now
    // Events of one directory usually come together: its descriptor is kept for them.
    int openWd = -1;
    UniqueFd openDir;
    for (char* p = buffer; p < buffer + n && !stop_;) {
        auto* event = reinterpret_cast<inotify_event*>(p);
        // Events vary in size: with a 16-byte header and a len of 16, p moves on by 32.
        p += sizeof(inotify_event) + event->len;
        // An overflow event belongs to no directory, so it is tested before the lookup, which
        // would drop it silently.
        if (event->mask & IN_Q_OVERFLOW) {
            log_.Line("Too many file events at once: some files were not scanned");
            continue;
        }
        auto it = watches_.find(event->wd);
        if (it == watches_.end()) continue;
        if (event->mask & IN_IGNORED) {
            watches_.erase(it);
            // The kept descriptor goes with its watch, so it can't serve a later event.
            if (openWd == event->wd) {
                openWd = -1;
                openDir = UniqueFd();
            }
            continue;
        }
        if (event->len == 0) continue;
        const std::string name = event->name;
        const Watched dir = it->second;  // watching may add to the map
        if (event->mask & IN_ISDIR) {
            if (!(event->mask & (IN_CREATE | IN_MOVED_TO))) continue;
            if (dir.components.size() >= kMaxDepth) {
                log_.Line(TooDeepText(dir.volume, dir.components));
                continue;
            }
            Watched child = dir;
            child.components.push_back(name);
            // Files may have arrived before the new directory had its watch, so those found are
            // scanned too.
            WatchTreeAt(child, true);
            continue;
        }
        if (!(event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO))) continue;
        if (openWd != event->wd) {
            std::string error;
            UniqueFd root = OpenVolumeRoot(volumes_, dir.volume, error);
            openDir = root.Valid() ? OpenDirectoryBelow(root.Get(), dir.components, false, error) : UniqueFd();
            // Set even when the opening failed, so further events of that directory in a row don't
            // try again.
            openWd = event->wd;
        }
        if (openDir.Valid()) ScanIn(openDir.Get(), dir, name);
    }
}

}  // namespace qm::server
