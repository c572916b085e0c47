#pragma once
// Opening a file on a volume: only a regular file is opened, and no open waits. A device,
// FIFO or socket under the name is refused before it is opened; O_NONBLOCK keeps a FIFO
// that takes the name in between from holding the open (a write open then fails, a read
// open returns at once and fstat refuses it); O_NOFOLLOW refuses a symbolic link.
#include <sys/stat.h>

#include <string>
#include <string_view>

#include "server/scan/volumepath.h"

namespace qm::server {

inline constexpr std::string_view kNotRegularFile = "not a regular file";
inline constexpr std::string_view kNoSuchFile = "no such file";

// Opens the entry name of a directory. flags: O_RDONLY (with O_NOATIME where this user may
// use it), or O_WRONLY with O_CREAT, O_APPEND or O_TRUNC (a file is cut only once it is
// known to be regular). info is the
// open file's status; on failure error says why (kNotRegularFile for a device, FIFO or
// socket; kNoSuchFile; "symbolic link refused"; the system's text otherwise).
UniqueFd OpenRegularFile(int dirFd, const std::string& name, int flags, struct stat& info, std::string& error);

// Whether two status records describe the same file as it was: device, inode, size and
// change time.
bool SameFileUnchanged(const struct stat& a, const struct stat& b);

}  // namespace qm::server
