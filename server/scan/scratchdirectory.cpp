#include "server/scan/scratchdirectory.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "host/uniquefd.h"
#include "server/scan/directorylist.h"

namespace qm::server {
namespace {

using host::UniqueFd;

UniqueFd OpenDirectoryAt(int dirFd, const char* name) {
    return UniqueFd(::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// A private directory is "qmserver.scratch.XXXXXX" under $TMPDIR, held locked (flock) by
// its server for as long as it runs: the kernel lets go of the lock when the server ends,
// however it ends, so a directory nobody holds was left by a server that is gone.
constexpr char kPrivatePrefix[] = "qmserver.scratch.";
constexpr char kNewPattern[] = "qmserver.new.XXXXXX";  // before it is locked; never swept

// Removes the private directories of this user that no running server holds.
void RemoveStaleDirectories(const std::string& base) {
    const UniqueFd baseFd = OpenDirectoryAt(AT_FDCWD, base.c_str());
    if (!baseFd.Valid()) return;
    for (const DirectoryEntry& entry : ListDirectory(baseFd.Get()).value_or(std::vector<DirectoryEntry>{})) {
        const std::string& name = entry.name;
        if (!name.starts_with(kPrivatePrefix)) continue;
        const UniqueFd stale = OpenDirectoryAt(baseFd.Get(), name.c_str());
        struct stat st {};
        if (!stale.Valid() || ::fstat(stale.Get(), &st) != 0 || st.st_uid != ::geteuid() ||
            ::flock(stale.Get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        std::string ignored;
        if (EmptyDirectory(stale.Get(), ignored)) ::unlinkat(baseFd.Get(), name.c_str(), AT_REMOVEDIR);
    }
}

// Made under a name the sweep passes over, locked, and only then given its name.
std::string PrivateDirectory(int& madeError, UniqueFd& lock) {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);  // $TMPDIR, else /tmp
    if (ec) base = "/tmp";
    RemoveStaleDirectories(base.string());
    std::string made = (base / kNewPattern).string();
    if (::mkdtemp(made.data()) == nullptr) {  // 0700
        madeError = errno;
        return made;
    }
    std::string name = kPrivatePrefix;
    name.append(made, made.size() - 6, 6);
    std::string path = (base / name).string();
    lock = OpenDirectoryAt(AT_FDCWD, made.c_str());
    if (!lock.Valid() || ::flock(lock.Get(), LOCK_EX) != 0 ||
        ::renameat2(AT_FDCWD, made.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
        madeError = errno;
        ::rmdir(made.c_str());
    }
    return path;
}

}  // namespace

bool EmptyDirectory(int dirFd, std::string& error) {
    const auto failed = [&](const std::string& name) {
        error = name + ": " + std::strerror(errno);
        return false;
    };
    // The names first, then the removals: a directory is not changed under its own listing.
    const auto entries = ListDirectory(dirFd);
    if (!entries) return failed(".");
    for (const DirectoryEntry& entry : *entries) {
        const std::string& name = entry.name;
        struct stat st {};
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            return failed(name);
        }
        if (!S_ISDIR(st.st_mode)) {
            if (::unlinkat(dirFd, name.c_str(), 0) != 0 && errno != ENOENT) return failed(name);
            continue;
        }
        // O_NOFOLLOW: a directory swapped for a link meanwhile is not entered.
        const UniqueFd inner = OpenDirectoryAt(dirFd, name.c_str());
        if (!inner.Valid()) return failed(name);
        std::string innerError;
        if (!EmptyDirectory(inner.Get(), innerError)) {
            error = name + "/" + innerError;
            return false;
        }
        if (::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0) return failed(name);
    }
    return true;
}

ScratchDirectory::ScratchDirectory(const std::string& stateDirectory, const std::string& scratchDirectory) {
    if (!scratchDirectory.empty() || !stateDirectory.empty()) {
        path_ = !scratchDirectory.empty() ? scratchDirectory : stateDirectory + "/" + kName;
        // A file system of its own that the service's unit mounted there (a tmpfs, whose
        // root is root's, sticky and writable by all in the service's own namespace): the
        // scratch is a directory of this user's inside it.
        struct stat st {};
        if (::lstat(path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid != ::geteuid() &&
            (st.st_mode & S_ISVTX) && (st.st_mode & S_IWOTH))
            path_ += std::string("/") + kOwnName;
        return;
    }
    isPrivate_ = true;
    path_ = PrivateDirectory(madeError_, lock_);
}

ScratchDirectory::~ScratchDirectory() {
    if (!isPrivate_ || madeError_ != 0) return;
    std::string ignored;
    if (const UniqueFd dir = OpenDirectoryAt(AT_FDCWD, path_.c_str()); dir.Valid()) EmptyDirectory(dir.Get(), ignored);
    ::rmdir(path_.c_str());
}

bool ScratchDirectory::Prepare(std::string& error) {
    if (isPrivate_) {
        if (madeError_ == 0) return true;
        error = path_ + ": " + std::strerror(madeError_);
        return false;
    }
    if (::mkdir(path_.c_str(), 0700) != 0 && errno != EEXIST) {
        error = path_ + ": " + std::strerror(errno);
        return false;
    }
    const UniqueFd dir = OpenDirectoryAt(AT_FDCWD, path_.c_str());
    if (!dir.Valid()) {
        // A link, even to a directory, is not taken: the emptying would reach beyond it.
        error = path_ + ": " + (errno == ENOTDIR || errno == ELOOP ? std::string("not a directory") : std::strerror(errno));
        return false;
    }
    struct stat st {};
    if (::fstat(dir.Get(), &st) != 0) {
        error = path_ + ": " + std::strerror(errno);
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        error = path_ + ": not this user's directory (owner " + std::to_string(st.st_uid) + ")";
        return false;
    }
    std::string why;
    if (EmptyDirectory(dir.Get(), why)) return true;
    error = path_ + "/" + why;
    return false;
}

}  // namespace qm::server
