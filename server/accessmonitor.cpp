/*
 * Turns the kernel's file events on the mapped volumes into scans. Start() makes a new
 * non-blocking inotify descriptor and WatchTree() adds a watch for each directory it can reach,
 * noting in watches_ which volume and path each watch number stands for. HandleEvents() looks an
 * event's watch up there, then has ScanIn() scan the named file or walks a new directory. Volumes
 * and directories that can't be opened are skipped, so Start() fails only when inotify itself
 * can't be set up.
 */
#include "server/accessmonitor.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qm::server {

namespace {

// IN_CREATE matters for new directories only: HandleEvents() passes over a created file and waits
// for its close or move.
constexpr std::uint32_t kDirectoryEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_ONLYDIR;

}  // namespace

AccessMonitor::AccessMonitor(const VolumeMap& volumes, JobLog& log, const ScanEngine* engine)
    : volumes_(volumes), log_(log), scanner_(volumes, log, neverStop_, ScannerSettings{engine, nullptr, {}, {}}) {}

bool AccessMonitor::Start(const JobRecord& job, std::string& error) {
    // Watch numbers belong to one inotify descriptor, so the old map must go together with the old
    // descriptor.
    Stop();
    job_ = job;
    inotify_ = UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!inotify_.Valid()) {
        error = std::strerror(errno);
        return false;
    }
    for (const auto& [volume, host] : volumes_) {
        std::vector<std::string> components;
        // The false leaves files that are already there unscanned; only directories that appear
        // later have their contents scanned.
        WatchTree(volume, components, false);
    }
    return true;
}

void AccessMonitor::Stop() {
    inotify_ = UniqueFd();
    watches_.clear();
}

void AccessMonitor::WatchTree(const std::string& volume, std::vector<std::string>& components, bool scanFiles) {
    // The directory is reached through descriptors first, so a link can't lead the watch
    // outside the volume.
    std::string error;
    UniqueFd root = OpenVolumeRoot(volumes_, volume, error);
    if (!root.Valid()) return;
    UniqueFd dir = OpenDirectoryBelow(root.Get(), components, false, error);
    if (!dir.Valid()) return;
    // Watching through the descriptor's own name watches exactly the directory opened.
    const std::string self = "/proc/self/fd/" + std::to_string(dir.Get());
    int wd = ::inotify_add_watch(inotify_.Get(), self.c_str(), kDirectoryEvents);
    if (wd < 0) {
        log_.Line("Can't watch " + DosPathText(volume, components) + ": " + std::strerror(errno));
        return;
    }
    // The watch exists before the listing is read, so a file arriving meanwhile is found by the
    // listing, by an event, or by both and then scanned twice.
    watches_[wd] = Watched{volume, components};

    // fdopendir() takes over its descriptor and closedir() closes it, so the listing gets one of
    // its own and dir stays usable for fstatat().
    int copy = ::openat(dir.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (listing == nullptr) {
        if (copy >= 0) ::close(copy);
        return;
    }
    std::vector<std::string> subdirectories, files;
    while (dirent* e = ::readdir(listing)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat info {};
        // Symbolic links are not followed, so they count as neither directory nor regular file and
        // drop out here.
        if (::fstatat(dir.Get(), e->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(info.st_mode)) subdirectories.push_back(name);
        else if (S_ISREG(info.st_mode)) files.push_back(name);
    }
    ::closedir(listing);
    if (scanFiles)
        for (const std::string& name : files) ScanIn(watches_[wd], name);
    for (const std::string& name : subdirectories) {
        // One path vector serves the whole recursion; each push needs its pop, or the next sibling
        // would get a wrong path.
        components.push_back(name);
        WatchTree(volume, components, scanFiles);
        components.pop_back();
    }
}

void AccessMonitor::ScanIn(const Watched& dir, const std::string& name) {
    std::string error;
    UniqueFd root = OpenVolumeRoot(volumes_, dir.volume, error);
    if (!root.Valid()) return;
    UniqueFd fd = OpenDirectoryBelow(root.Get(), dir.components, false, error);
    if (!fd.Valid()) return;
    std::string dosPath = DosPathText(dir.volume, dir.components);
    if (dosPath.back() != '\\') dosPath += '\\';
    scanner_.ScanFile(job_, fd.Get(), name, dosPath + name);
}

void AccessMonitor::HandleEvents() {
    if (!inotify_.Valid()) return;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        ssize_t n = ::read(inotify_.Get(), buffer, sizeof buffer);
        if (n <= 0) return;  // EAGAIN: nothing more for now
        for (char* p = buffer; p < buffer + n;) {
            auto* event = reinterpret_cast<inotify_event*>(p);
            // Events vary in length with their names. Moving on before the checks lets every
            // continue below reach the next event.
            p += sizeof(inotify_event) + event->len;
            // An overflow event belongs to no watch (its number is -1), so it has to be caught
            // before the lookup.
            if (event->mask & IN_Q_OVERFLOW) {
                log_.Line("Too many file events at once: some files were not scanned");
                continue;
            }
            auto it = watches_.find(event->wd);
            if (it == watches_.end()) continue;
            // The kernel has dropped this watch, for instance because the directory was deleted.
            if (event->mask & IN_IGNORED) {
                watches_.erase(it);
                continue;
            }
            if (event->len == 0) continue;
            const std::string name = event->name;
            if (event->mask & IN_ISDIR) {
                if (event->mask & (IN_CREATE | IN_MOVED_TO)) {
                    // A copy, because the name is added to its path while the map's entry must
                    // keep the parent's own.
                    Watched parent = it->second;
                    parent.components.push_back(name);
                    WatchTree(parent.volume, parent.components, true);
                }
                continue;
            }
            if (event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) {
                Watched dir = it->second;  // scanning may add watches
                ScanIn(dir, name);
            }
        }
    }
}

}  // namespace qm::server
