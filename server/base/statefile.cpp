/*
 * Reads, replaces and appends to state files, checking what really stands at the path through the
 * opened descriptor. ReadStateText and ReadStateLines build on ReadStateFile and take a missing
 * file for an empty one. WriteFileWhole sends its bytes through WriteAll into a temporary file,
 * renames that over the path and ends with SyncDirectory; each step up to the rename needs the one
 * before it to have succeeded.
 */
#include "server/base/statefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace qm::server {
namespace {

using host::UniqueFd;

// O_NOFOLLOW makes open fail with ELOOP on a link, which OpenFailure puts into words; O_NONBLOCK
// keeps a reading open from waiting at a FIFO that nobody writes to.
constexpr int kNoFollowNoWait = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

std::string OpenFailure() {
    return errno == ELOOP ? std::string("a symbolic link, not followed") : std::string(std::strerror(errno));
}

}  // namespace

bool WriteAll(int fd, std::string_view bytes) {
    // A short write leaves its rest in bytes: after 3 of 10 the next call starts at the fourth.
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void SyncDirectory(const std::string& directory) {
    const UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.Valid()) ::fsync(fd.Get());
}

StateFileRead ReadStateFile(const std::string& path, std::string& bytes, std::string& error) {
    bytes.clear();
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | kNoFollowNoWait));
    if (!fd.Valid()) {
        if (errno == ENOENT) return StateFileRead::kMissing;
        error = OpenFailure();
        return StateFileRead::kRefused;
    }
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0) {
        error = std::strerror(errno);
        return StateFileRead::kRefused;
    }
    if (!S_ISREG(info.st_mode)) {
        error = "not a regular file";
        return StateFileRead::kRefused;
    }
    const auto tooLarge = [&] {
        error = "larger than " + std::to_string(kMaxStateFileBytes >> 20) + " MiB";
        return StateFileRead::kRefused;
    };
    if (static_cast<std::uint64_t>(info.st_size) > kMaxStateFileBytes) return tooLarge();
    bytes.resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    // A file that grows while it is read is read to the bound and no further.
    for (;;) {
        // A full buffer grows even at the size fstat gave, since only a read of 0 proves the end:
        // a 10-byte file fills 10 bytes, is asked again with room for 4106, and is cut back to 10.
        if (done == bytes.size()) {
            if (bytes.size() > kMaxStateFileBytes) return tooLarge();
            bytes.resize(bytes.size() + 4096);
        }
        const ssize_t n = ::read(fd.Get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = std::strerror(errno);
            return StateFileRead::kRefused;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return StateFileRead::kRead;
}

bool ReadStateText(const std::string& path, std::string& text, std::string& why) {
    // A missing file counts as success; text is empty then, because ReadStateFile clears it first.
    if (ReadStateFile(path, text, why) != StateFileRead::kRefused) return true;
    why = "can't be read: " + path + ": " + why;
    return false;
}

bool ReadStateLines(const std::string& path, std::string& why,
                    const std::function<bool(std::istream& fields)>& takeLine) {
    std::string text;
    if (!ReadStateText(path, text, why)) return false;
    std::istringstream in(text);
    std::string line;
    bool whole = true;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        // takeLine stands first, so later lines are still handed over after one has failed.
        whole = takeLine(fields) && whole;
    }
    if (!whole) why = "is damaged; what could be read is kept";
    return whole;
}

bool WriteFileWhole(const std::string& path, std::string_view bytes, std::string& error) {
    const std::string temporary = path + ".tmp";
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | kNoFollowNoWait;
    UniqueFd fd(::open(temporary.c_str(), kFlags, 0600));
    // A temporary file a crash left, or whatever was put in its place, goes first: it is
    // removed itself, never followed nor written.
    if (!fd.Valid() && errno == EEXIST && ::unlink(temporary.c_str()) == 0) fd.Reset(::open(temporary.c_str(), kFlags, 0600));
    if (!fd.Valid()) {
        error = temporary + ": " + OpenFailure();
        return false;
    }
    bool ok = WriteAll(fd.Get(), bytes) && ::fsync(fd.Get()) == 0;
    // What close says counts: a write held back may fail only there.
    ok = ::close(fd.Release()) == 0 && ok;
    // The rename is tried only when write, sync and close all succeeded, so a partial file never
    // replaces a whole one.
    if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = path + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    const std::size_t slash = path.rfind('/');
    // A name without a slash lies in the current directory, "/a" in the root, and "/a/b" in "/a".
    SyncDirectory(slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash));
    return true;
}

UniqueFd OpenStateFileToAppend(const std::string& path, std::uint64_t size, std::string& error) {
    // There is no O_CREAT, so a file that has gone is an error and is not begun afresh.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | kNoFollowNoWait));
    if (!fd.Valid()) {
        error = path + ": " + OpenFailure();
        return {};
    }
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1 ||
        static_cast<std::uint64_t>(info.st_size) != size) {
        error = path + ": not the file the server left there";
        return {};
    }
    return fd;
}

}  // namespace qm::server
