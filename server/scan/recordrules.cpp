#include "server/scan/recordrules.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <mutex>

namespace qm::server {

namespace {

std::int64_t Nanoseconds(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

std::int64_t RealTimeNs() {
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return Nanoseconds(now);
}

// The file systems whose times another machine sets, or a program's own (FUSE): what their
// times say of a file's bytes is not the local kernel's word.
constexpr std::uint64_t kRemoteFileSystems[] = {
    0x6969,      // NFS
    0x517B,      // SMB
    0xFF534D42,  // CIFS
    0xFE534D42,  // SMB2
    0x65735546,  // FUSE
    0x01021997,  // 9P
    0x00C36400,  // Ceph
    0x5346414F,  // AFS
    0x6B414653,  // kAFS
    0x73757245,  // Coda
    0x01161970,  // GFS2 (a cluster: other nodes' kernels)
    0x7461636F,  // OCFS2
};
// Those that keep times to the nanosecond from the kernel's clock.
constexpr std::uint64_t kFineTimeFileSystems[] = {
    0xEF53,      // ext2, ext3, ext4
    0x58465342,  // XFS
    0x9123683E,  // Btrfs
    0x01021994,  // tmpfs
    0xF2F52010,  // F2FS
    0x2FC12FC1,  // ZFS
    0xCA451A4E,  // bcachefs
    0x794C7630,  // overlayfs (the times of the file systems below)
};

// The granularity of a file system's times in nanoseconds; none where the record is not used.
std::optional<std::int64_t> TimeGranularityNs(std::uint64_t type) {
    if (std::find(std::begin(kRemoteFileSystems), std::end(kRemoteFileSystems), type) != std::end(kRemoteFileSystems))
        return std::nullopt;
    if (std::find(std::begin(kFineTimeFileSystems), std::end(kFineTimeFileSystems), type) !=
        std::end(kFineTimeFileSystems)) {
        // Their times come from the kernel's coarse clock: a tick, taken twice.
        timespec tick {};
        ::clock_getres(CLOCK_REALTIME_COARSE, &tick);
        return std::max<std::int64_t>(2 * Nanoseconds(tick), 10000000);
    }
    return std::int64_t{2} * 1000000000;  // FAT's two seconds, the coarsest there is
}

}  // namespace

void RecordRules::StartRun() { runStartNs_ = RealTimeNs(); }

bool RecordRules::MayRecord(int fd, const struct stat& opened, struct stat& now) {
    // The file as it is now is the file as it was opened: nothing changed it during the scan.
    if (::fstat(fd, &now) != 0 || !(FileIdentity::Of(now) == FileIdentity::Of(opened))) return false;
    const auto granularity = Granularity(fd, now.st_dev);
    if (!granularity) return false;
    // Times not older than the run's start by the granularity could be those of a change
    // after the scan within the same tick.
    const std::int64_t before = runStartNs_ - *granularity;
    return Nanoseconds(now.st_mtim) < before && Nanoseconds(now.st_ctim) < before;
}

std::optional<std::int64_t> RecordRules::Granularity(int fd, dev_t device) {
    {
        std::shared_lock lock(devicesMutex_);
        const auto known = granularities_.find(device);
        if (known != granularities_.end()) return known->second;
    }
    std::optional<std::int64_t> granularity;
    struct statfs info {};
    if (::fstatfs(fd, &info) == 0) granularity = TimeGranularityNs(static_cast<std::uint64_t>(info.f_type));
    std::unique_lock lock(devicesMutex_);
    granularities_[device] = granularity;
    return granularity;
}


bool RecordRules::StillThere(const VolumeMap& volumes, const std::string& dosPath, const FileIdentity& identity) {
    // The path as the walk built it: the volume, then the host's names of the directories
    // and the file. Looked at in the volume's root without a link followed, and only looked
    // at: what counts is whether it is the file recorded.
    const std::size_t colon = dosPath.find(':');
    if (colon == std::string::npos || dosPath.size() < colon + 3 || dosPath[colon + 1] != '\\') return false;
    std::string relative = dosPath.substr(colon + 2);
    for (char& c : relative) {
        if (c == '/' || static_cast<unsigned char>(c) < 0x20) return false;
        if (c == '\\') c = '/';
    }
    std::string error;
    const UniqueFd root = OpenVolumeRoot(volumes, dosPath.substr(0, colon + 1), error);
    if (!root.Valid()) return false;
    const std::size_t slash = relative.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : relative.substr(0, slash);
    const std::string name = relative.substr(slash == std::string::npos ? 0 : slash + 1);
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const UniqueFd dir(static_cast<int>(::syscall(SYS_openat2, root.Get(), directory.c_str(), &how, sizeof how)));
    struct stat info {};
    return dir.Valid() && !name.empty() && ::fstatat(dir.Get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           FileIdentity::Of(info) == identity;
}

}  // namespace qm::server
