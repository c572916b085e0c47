// DOS attributes: read-only from the host mode, hidden, system and archive in an extended attribute.
#include "platform/hostdosfiles.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/hostdosparts.h"

namespace qm {

using namespace hostdos;

// Translates between a DOS attribute byte and a host entry's mode and extended attribute.
// GetAttributes and SetAttributes both resolve the DOS path, open the entry with O_PATH beneath
// its root, and then work through the entry's /proc/self/fd name. That detour is needed because
// fchmod and fgetxattr refuse an O_PATH descriptor, while the path forms accept this name and
// reach the very entry that was opened.
std::string hostdos::ProcPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

namespace {

// Read-only and directory stay out because the host mode supplies them. The mask is applied on
// reading as well as writing, so other bits in a stored byte are dropped.
constexpr std::uint8_t kKeptInXattr = DosAttribute::Hidden | DosAttribute::System | DosAttribute::Archive;

}  // namespace

// Only the owner's write bit decides read-only. A missing or unreadable extended attribute is no
// error: mode 0444 with a stored Hidden gives ReadOnly and Hidden, without it just ReadOnly.
int HostDosFiles::ReadEntryAttributes(int entryFd, unsigned hostMode, std::uint8_t& attributes) {
    attributes = 0;
    if (!(hostMode & S_IWUSR)) attributes |= DosAttribute::ReadOnly;
    if (S_ISDIR(hostMode)) attributes |= DosAttribute::Directory;
    std::uint8_t byte = 0;
    if (::getxattr(ProcPath(entryFd).c_str(), kAttributeName, &byte, 1) == 1) attributes |= byte & kKeptInXattr;
    return 0;
}

int HostDosFiles::GetAttributes(const std::string& dosPath, std::uint8_t& attributes) {
    if (IsPrinter(dosPath)) return DosError::FileNotFound;
    Resolved r;
    if (int code = Resolve(dosPath, r)) return code;
    if (!r.exists) return DosError::FileNotFound;
    int fd = OpenBeneath(r.rootFd.Get(), r.Relative(), O_PATH, 0);
    if (fd < 0) return DosCode(-fd, Context::General, r.network);
    UniqueFd entry(fd);
    return ReadEntryAttributes(entry.Get(), r.status.st_mode, attributes);
}

int HostDosFiles::SetAttributes(const std::string& dosPath, std::uint8_t attributes) {
    if (attributes & (DosAttribute::VolumeLabel | DosAttribute::Directory)) return DosError::AccessDenied;
    Resolved r;
    if (int code = Resolve(dosPath, r)) return code;
    if (!r.exists) return DosError::FileNotFound;
    if (r.name.empty()) return DosError::AccessDenied;
    int fd = OpenBeneath(r.rootFd.Get(), r.Relative(), O_PATH, 0);
    if (fd < 0) return DosCode(-fd, Context::General, r.network);
    UniqueFd entry(fd);
    const std::string path = ProcPath(entry.Get());
    const mode_t old = r.status.st_mode & 07777;
    // Setting read-only clears all three write bits, clearing it gives back the owner's alone:
    // 0664 becomes 0444, and 0444 becomes 0644.
    const mode_t mode = (attributes & DosAttribute::ReadOnly) ? (old & ~(S_IWUSR | S_IWGRP | S_IWOTH)) : (old | S_IWUSR);
    // A user other than root may change the extended attribute only while the file is
    // writable to them: the write bit comes first, and read-only is set after.
    if (::chmod(path.c_str(), old | S_IWUSR) != 0) return DosCode(errno, Context::General, r.network);
    int result = 0;
    std::uint8_t byte = attributes & kKeptInXattr;
    // Where the file system has no extended attributes the three stored bits are dropped silently,
    // and read-only still takes effect.
    if (::setxattr(path.c_str(), kAttributeName, &byte, 1, 0) != 0 && errno != ENOTSUP && errno != EOPNOTSUPP &&
        byte != 0)
        result = DosCode(errno, Context::General, r.network);
    // After a failure the old mode returns, undoing the temporary write bit, and the first error
    // is the one reported.
    if (::chmod(path.c_str(), result == 0 ? mode : old) != 0 && result == 0)
        result = DosCode(errno, Context::General, r.network);
    return result;
}

}  // namespace qm
