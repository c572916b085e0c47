/*
 * Opens a directory entry in three steps: a look at the name, an open that neither follows a link
 * nor waits, and a check of the descriptor itself, since the name may stand for another file by
 * then.
 */
#include "server/scan/regularfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qm::server {

UniqueFd OpenRegularFile(int dirFd, const std::string& name, int flags, struct stat& info, std::string& error) {
    // O_TRUNC is held back from the open, so nothing is cut before fstat has shown a regular file.
    const bool truncate = (flags & O_TRUNC) != 0;
    flags &= ~O_TRUNC;
    if (::fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(info.st_mode)) {
            error = "symbolic link refused";
            return {};
        }
        if (!S_ISREG(info.st_mode)) {
            error = kNotRegularFile;
            return {};
        }
    } else if (errno != ENOENT || (flags & O_CREAT) == 0) {
        // A missing name comes here only without O_CREAT; with it the open below makes the file.
        error = errno == ENOENT ? std::string(kNoSuchFile) : std::strerror(errno);
        return {};
    }
    UniqueFd fd(::openat(dirFd, name.c_str(), flags | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0644));
    // O_NOATIME is only for the file's owner (or CAP_FOWNER): others open it as usual.
    if (!fd.Valid() && errno == EPERM && (flags & O_NOATIME))
        fd = UniqueFd(::openat(dirFd, name.c_str(), (flags & ~O_NOATIME) | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd.Valid()) {
        // ENXIO: a FIFO without a reader took the name since.
        error = errno == ELOOP    ? std::string("symbolic link refused")
                : errno == ENXIO  ? std::string(kNotRegularFile)
                : errno == ENOENT ? std::string(kNoSuchFile)
                                  : std::string(std::strerror(errno));
        return {};
    }
    if (::fstat(fd.Get(), &info) != 0) {
        error = std::strerror(errno);
        return {};
    }
    if (!S_ISREG(info.st_mode)) {
        error = kNotRegularFile;
        return {};
    }
    // After a cut the status is read again, so info shows the caller size 0 and the new times.
    if (truncate && info.st_size != 0) {
        if (::ftruncate(fd.Get(), 0) != 0 || ::fstat(fd.Get(), &info) != 0) {
            error = std::strerror(errno);
            return {};
        }
    }
    return fd;
}

// The modification time is not compared: a program can set it back, but doing so moves the change
// time.
bool SameFileUnchanged(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

}  // namespace qm::server
