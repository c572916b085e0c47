#include "server/scan/fileactions.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "server/scan/regularfile.h"

namespace qm::server {

namespace {

// A copy moves this much a read.
constexpr std::size_t kCopyChunkBytes = 256 * 1024;
constexpr std::string_view kTemporaryPrefix = ".QMSCAN.";

std::string ErrorText() { return std::strerror(errno); }

bool WriteAllAt(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t at) {
    while (size > 0) {
        ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(at));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        at += static_cast<std::uint64_t>(n);
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Calls back with each stretch of a file that holds data, in order; the holes of a sparse
// file between them read as zeros and take no room. A file system that can't tell gives
// the whole file as one stretch. False when the callback is.
template <typename Callback>
bool ForEachDataExtent(int fd, std::uint64_t size, Callback callback) {
    std::uint64_t position = 0;
    while (position < size) {
        off_t begin = ::lseek(fd, static_cast<off_t>(position), SEEK_DATA);
        if (begin < 0) {
            if (errno == ENXIO) return true;  // only a hole is left
            return callback(position, size);
        }
        off_t end = ::lseek(fd, begin, SEEK_HOLE);
        const std::uint64_t stop = end < 0 ? size : std::min<std::uint64_t>(static_cast<std::uint64_t>(end), size);
        if (static_cast<std::uint64_t>(begin) >= stop) return true;
        if (!callback(static_cast<std::uint64_t>(begin), stop)) return false;
        position = stop;
    }
    return true;
}

std::uint64_t DataBytes(int fd, std::uint64_t size) {
    std::uint64_t total = 0;
    ForEachDataExtent(fd, size, [&](std::uint64_t begin, std::uint64_t end) {
        total += end - begin;
        return true;
    });
    return total;
}

// Copies a file to another descriptor, leaving out `length` bytes at each offset; the
// holes stay holes.
bool CopyWithout(int from, int to, std::uint64_t size, const std::vector<std::uint64_t>& offsets, std::uint64_t length) {
    std::vector<std::uint8_t> buffer(kCopyChunkBytes);
    std::size_t next = 0;        // the first offset not wholly before the position
    std::uint64_t removed = 0;   // bytes left out before it
    const bool copied = ForEachDataExtent(from, size, [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t position = begin; position < end;) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), end - position));
            ssize_t n = ::pread(from, buffer.data(), want, static_cast<off_t>(position));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return n == 0;
            const std::uint64_t stop = position + static_cast<std::uint64_t>(n);
            for (std::uint64_t at = position; at < stop;) {
                while (next < offsets.size() && offsets[next] + length <= at) {
                    ++next;
                    removed += length;
                }
                if (next < offsets.size() && offsets[next] <= at) {
                    at = std::min(stop, offsets[next] + length);
                    continue;
                }
                const std::uint64_t piece = next < offsets.size() ? std::min(stop, offsets[next]) : stop;
                if (!WriteAllAt(to, buffer.data() + (at - position), static_cast<std::size_t>(piece - at), at - removed))
                    return false;
                at = piece;
            }
            position = stop;
        }
        return true;
    });
    return copied && ::ftruncate(to, static_cast<off_t>(size - length * offsets.size())) == 0;
}

bool SameInode(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size;
}

// Whether the name refers to the file as it was scanned.
bool NameRefersTo(int dirFd, const std::string& name, const struct stat& scanned) {
    struct stat now {};
    return ::fstatat(dirFd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && SameFileUnchanged(now, scanned);
}

std::uint64_t SpaceAvailable(int dirFd) {
    struct statvfs info {};
    if (::fstatvfs(dirFd, &info) != 0) return 0;
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

}  // namespace

std::string FileActions::TemporaryName() {
    return std::string(kTemporaryPrefix) + std::to_string(::getpid()) + "." + std::to_string(temporaryCounter_++);
}

FileActions::Outcome FileActions::TakeBytesOut(int dirFd, const std::string& name, int fd, const struct stat& scanned,
                                               const std::vector<std::uint64_t>& offsets, std::size_t length,
                                               std::string& error) {
    if (!NameRefersTo(dirFd, name, scanned)) return Outcome::kChanged;
    const std::uint64_t size = static_cast<std::uint64_t>(scanned.st_size);
    const std::uint64_t needed = DataBytes(fd, size);
    const std::uint64_t available = seams_.spaceAvailable ? seams_.spaceAvailable(dirFd) : SpaceAvailable(dirFd);
    if (available < needed) {
        error = "not enough space on the volume for the cleaned copy (" + std::to_string(needed) + " bytes)";
        return Outcome::kFailed;
    }
    // In an append-only directory the copy could be made but neither trade places nor go.
    struct statx directory {};
    if (::statx(dirFd, "", AT_EMPTY_PATH, 0, &directory) == 0 && (directory.stx_attributes_mask & STATX_ATTR_APPEND) &&
        (directory.stx_attributes & STATX_ATTR_APPEND)) {
        error = "its directory is append-only";
        return Outcome::kFailed;
    }
    std::string temporary;
    UniqueFd to;
    for (unsigned attempt = 0; attempt < 100 && !to.Valid(); ++attempt) {
        temporary = TemporaryName();
        to = UniqueFd(::openat(dirFd, temporary.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
        if (!to.Valid() && errno != EEXIST) break;
    }
    if (!to.Valid()) {
        error = ErrorText();
        return Outcome::kFailed;
    }
    // The copy, and the scanned file once it trades places with it, are the NLM's own
    // under the temporary name.
    struct stat copy {};
    ::fstat(to.Get(), &copy);
    const OwnFiles::Temporary heldCopy(ownFiles_, copy), heldScanned(ownFiles_, scanned);
    bool ok = CopyWithout(fd, to.Get(), size, offsets, length);
    if (!ok) error = ErrorText();
    if (ok) ok = KeepAttributes(fd, to.Get(), scanned, error);
    if (ok) {
        ok = ::fsync(to.Get()) == 0;
        if (!ok) error = ErrorText();
    }
    to = UniqueFd();
    Outcome outcome = Outcome::kFailed;
    if (ok) {
        // The cleaned copy and the name trade places in one step; the file the name held
        // is then checked, and when it is not the one scanned they trade back.
        if (::renameat2(dirFd, temporary.c_str(), dirFd, name.c_str(), RENAME_EXCHANGE) == 0) {
            struct stat previous {};
            if (::fstatat(dirFd, temporary.c_str(), &previous, AT_SYMLINK_NOFOLLOW) == 0 &&
                SameInode(previous, scanned)) {
                outcome = Outcome::kDone;
            } else {
                ::renameat2(dirFd, temporary.c_str(), dirFd, name.c_str(), RENAME_EXCHANGE);
                outcome = Outcome::kChanged;
            }
        } else {
            const int failure = errno;
            if (failure == ENOENT) {
                outcome = Outcome::kChanged;
            } else if (failure != EINVAL) {
                error = std::strerror(failure);
            } else if (!NameRefersTo(dirFd, name, scanned)) {
                outcome = Outcome::kChanged;
            } else if (::renameat(dirFd, temporary.c_str(), dirFd, name.c_str()) == 0) {
                // A file system that can't trade names: replaced right after the check.
                Wrote(dirFd, name);
                return Outcome::kDone;
            } else {
                error = ErrorText();
            }
        }
    }
    ::unlinkat(dirFd, temporary.c_str(), 0);
    if (outcome == Outcome::kDone) Wrote(dirFd, name);
    return outcome;
}

namespace {

// The names of a file's extended attributes (those this user may see); empty where the
// file system keeps none.
std::optional<std::vector<std::string>> AttributeNames(int fd) {
    std::vector<char> list(256);
    for (;;) {
        const ssize_t n = ::flistxattr(fd, list.data(), list.size());
        if (n >= 0) {
            std::vector<std::string> names;
            for (std::size_t at = 0; at < static_cast<std::size_t>(n); at += names.back().size() + 1)
                names.emplace_back(list.data() + at);
            return names;
        }
        if (errno == ENOTSUP) return std::vector<std::string>{};
        if (errno != ERANGE) return std::nullopt;
        const ssize_t wanted = ::flistxattr(fd, nullptr, 0);
        if (wanted < 0) return std::nullopt;
        list.resize(static_cast<std::size_t>(wanted) + 1);
    }
}

std::optional<std::string> AttributeValue(int fd, const std::string& name) {
    std::string value(256, '\0');
    for (;;) {
        const ssize_t n = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
        if (n >= 0) {
            value.resize(static_cast<std::size_t>(n));
            return value;
        }
        if (errno != ERANGE) return std::nullopt;
        const ssize_t wanted = ::fgetxattr(fd, name.c_str(), nullptr, 0);
        if (wanted < 0) return std::nullopt;
        value.resize(static_cast<std::size_t>(wanted) + 1);
    }
}

// Renames the file from one name to a free other one and checks that it is the file
// scanned; when it is not, it goes back. kTaken: the file scanned is at the new name.
// failure is the rename's errno when it fails (EEXIST: the new name was taken).
enum class TakeResult { kTaken, kNotIt, kFailed };
TakeResult TakeScannedFile(int fromDir, const std::string& name, int toDir, const std::string& toName,
                           const struct stat& scanned, std::string& error, int& failure) {
    failure = 0;
    if (::renameat2(fromDir, name.c_str(), toDir, toName.c_str(), RENAME_NOREPLACE) != 0) {
        failure = errno;
        if (failure == ENOENT) return TakeResult::kNotIt;
        error = std::strerror(failure);
        return TakeResult::kFailed;
    }
    struct stat taken {};
    if (::fstatat(toDir, toName.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0 && SameInode(taken, scanned))
        return TakeResult::kTaken;
    if (::renameat2(toDir, toName.c_str(), fromDir, name.c_str(), RENAME_NOREPLACE) != 0) {
        // A new file took the name in that instant: the other one stays where it went.
        error = "another file took its place, and the file that had been there is kept as " + toName;
        return TakeResult::kFailed;
    }
    return TakeResult::kNotIt;
}

}  // namespace

bool FileActions::KeepAttributes(int from, int to, const struct stat& scanned, std::string& error) {
    const auto failed = [&](const std::string& what) {
        error = "the cleaned copy can't keep the file's " + what + " (" + ErrorText() + ")";
        return false;
    };
    // First the owner: a change of owner drops the set-user-ID bits and file capabilities,
    // which the mode and the attributes then give back.
    const int owned = seams_.changeOwner ? seams_.changeOwner(to, scanned.st_uid, scanned.st_gid)
                                         : ::fchown(to, scanned.st_uid, scanned.st_gid);
    if (owned != 0) return failed("owner");
    const auto names = AttributeNames(from);
    const auto made = AttributeNames(to);  // a directory's default ACL gave the copy one
    if (!names || !made) return failed("extended attributes");
    for (const std::string& name : *made)
        if (std::find(names->begin(), names->end(), name) == names->end() && ::fremovexattr(to, name.c_str()) != 0)
            return failed("extended attributes");
    for (const std::string& name : *names) {
        const auto value = AttributeValue(from, name);
        if (!value || ::fsetxattr(to, name.c_str(), value->data(), value->size(), 0) != 0)
            return failed("attribute " + name);
    }
    // After the ACL, whose mask is the mode's group bits.
    if (::fchmod(to, scanned.st_mode & 07777) != 0) return failed("mode");
    const timespec times[2] = {scanned.st_atim, scanned.st_mtim};
    if (::futimens(to, times) != 0) return failed("times");
    return true;
}

FileActions::Outcome FileActions::Erase(int dirFd, const std::string& name, const struct stat& scanned,
                                        std::string& error) {
    if (!NameRefersTo(dirFd, name, scanned)) return Outcome::kChanged;
    // Put aside under a name of the scanner's own first, so only the file scanned goes.
    const OwnFiles::Temporary held(ownFiles_, scanned);
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::string aside = TemporaryName();
        int failure = 0;
        switch (TakeScannedFile(dirFd, name, dirFd, aside, scanned, error, failure)) {
            case TakeResult::kTaken:
                if (::unlinkat(dirFd, aside.c_str(), 0) == 0) return Outcome::kDone;
                error = ErrorText();
                ::renameat2(dirFd, aside.c_str(), dirFd, name.c_str(), RENAME_NOREPLACE);
                return Outcome::kFailed;
            case TakeResult::kNotIt:
                return Outcome::kChanged;
            case TakeResult::kFailed:
                if (failure == EEXIST) continue;
                if (failure != EINVAL) return Outcome::kFailed;
                // A file system that can't rename without replacing: erase right after the check.
                if (!NameRefersTo(dirFd, name, scanned)) return Outcome::kChanged;
                if (::unlinkat(dirFd, name.c_str(), 0) == 0) return Outcome::kDone;
                error = ErrorText();
                return Outcome::kFailed;
        }
    }
    return Outcome::kFailed;
}

FileActions::Outcome FileActions::Move(int dirFd, const std::string& name, int fd, const struct stat& scanned,
                                       MoveTarget& into, std::string& movedTo, std::string& error) {
    if (!into.dir.Valid()) {
        error = "no move path";
        return Outcome::kFailed;
    }
    if (!NameRefersTo(dirFd, name, scanned)) return Outcome::kChanged;
    std::lock_guard lock(into.moving);
    const int target = into.dir.Get();
    for (int attempt = 0; attempt < 10; ++attempt) {
        std::string targetName = UpperDos(name);
        if (FindEntry(target, targetName)) {
            const std::string base = targetName.substr(0, targetName.rfind('.'));
            targetName.clear();
            for (int n = 0; n < 1000; ++n) {
                char extension[16];
                std::snprintf(extension, sizeof extension, ".%03d", n);
                if (!FindEntry(target, base + extension)) {
                    targetName = base + extension;
                    break;
                }
            }
            if (targetName.empty()) {
                error = "no free name in " + into.text;
                return Outcome::kFailed;
            }
        }
        movedTo = JoinDos(into.text, targetName);
        int failure = 0;
        switch (TakeScannedFile(dirFd, name, target, targetName, scanned, error, failure)) {
            case TakeResult::kTaken:
                Wrote(target, targetName);
                return Outcome::kDone;
            case TakeResult::kNotIt:
                return Outcome::kChanged;
            case TakeResult::kFailed:
                break;
        }
        if (failure == EEXIST) continue;  // another job moved a file of that name meanwhile
        if (failure == EINVAL && NameRefersTo(dirFd, name, scanned) && !FindEntry(target, targetName)) {
            // A file system that can't rename without replacing: move right after the check.
            if (::renameat(dirFd, name.c_str(), target, targetName.c_str()) == 0) {
                Wrote(target, targetName);
                return Outcome::kDone;
            }
            error = ErrorText();
            return Outcome::kFailed;
        }
        if (failure != EXDEV) return Outcome::kFailed;
        // Another file system: copy what was scanned, then erase it.
        UniqueFd to(::openat(target, targetName.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
        if (!to.Valid() && errno == EEXIST) continue;
        if (!to.Valid() || !CopyWithout(fd, to.Get(), static_cast<std::uint64_t>(scanned.st_size), {}, 0) ||
            ::fsync(to.Get()) != 0) {
            error = ErrorText();
            if (to.Valid()) ::unlinkat(target, targetName.c_str(), 0);
            return Outcome::kFailed;
        }
        const Outcome erased = Erase(dirFd, name, scanned, error);
        if (erased != Outcome::kDone) ::unlinkat(target, targetName.c_str(), 0);
        else Wrote(target, targetName);
        return erased;
    }
    error = "no free name in " + into.text;
    return Outcome::kFailed;
}

}  // namespace qm::server
