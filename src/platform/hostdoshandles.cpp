// The handle table and its I/O: open, create, read, write, seek, close, delete.
#include "platform/hostdosfiles.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/hostdosparts.h"
#include "wire/uppercase.h"

namespace qm {

using namespace hostdos;

namespace {

constexpr DosHandle kFirstHandle = 5;  // 0-4 are the standard devices

constexpr DosHandle kLastHandle = 254;
constexpr std::size_t kBlockSize = 64 * 1024;

// Takes the exclusive lock that an open for writing in compatibility mode holds.
int LockForWriting(int fd, bool network) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    int e = errno == EWOULDBLOCK ? EAGAIN : errno;
    return DosCode(e, Context::Lock, network);
}

// A file on a drive is opened without blocking and kept only when it is a regular file:
// a FIFO, socket or device could block the open or a read for good, or never end. The
// descriptor then reads and writes blocking again. The result is the descriptor or -errno.
int KeepOnlyRegular(int fd) {
    if (fd < 0) return fd;
    struct stat status {};
    const int error = ::fstat(fd, &status) != 0 ? errno : S_ISREG(status.st_mode) ? 0 : EACCES;
    if (error != 0) {
        ::close(fd);
        return -error;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

// An open for reading does not share with another holder's open for writing, which
// holds the file's exclusive lock: DOS refuses it as a sharing conflict.
int SharesWithWriters(int fd, bool network) {
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        const int e = errno == EWOULDBLOCK ? EAGAIN : errno;
        return DosCode(e, Context::Lock, network);
    }
    ::flock(fd, LOCK_UN);
    return 0;
}

}  // namespace

bool HostDosFiles::HeldForWriting(int fd) const {
    struct stat wanted {};
    if (::fstat(fd, &wanted) != 0) return false;
    for (const auto& [handle, file] : files_) {
        const UniqueFd& locked = file->whole ? file->realFd : file->fd;
        struct stat held {};
        if (file->writing && locked.Valid() && ::fstat(locked.Get(), &held) == 0 && held.st_dev == wanted.st_dev &&
            held.st_ino == wanted.st_ino)
            return true;
    }
    return false;
}

DosHandle HostDosFiles::NewHandle() {
    for (DosHandle h = kFirstHandle; h <= kLastHandle; ++h)
        if (files_.find(h) == files_.end()) return h;
    return 0;
}

bool HostDosFiles::IsPrinter(const std::string& dosPath) {
    std::size_t start = dosPath.find_last_of("\\/:");
    std::string last = start == std::string::npos ? dosPath : dosPath.substr(start + 1);
    return UpperAscii(last.substr(0, last.find('.'))) == "PRN";
}

int HostDosFiles::OpenPrinter(DosHandle& handle) {
    // The printer is a host file that is appended to; a printer command is the printer
    // module's, which takes PRN before it reaches the file system.
    if (printerFile_.empty()) return DosError::DriveNotReady;
    DosHandle h = NewHandle();
    if (h == 0) return DosError::TooManyOpenFiles;
    int fd = ::open(printerFile_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return DosCode(errno, Context::General, false);
    auto entry = std::make_unique<OpenFileEntry>();
    entry->fd.Reset(fd);
    entry->writing = true;
    entry->printer = true;
    files_[h] = std::move(entry);
    handle = h;
    return 0;
}

int HostDosFiles::Open(const std::string& dosPath, std::uint8_t access, DosHandle& handle) {
    if (IsPrinter(dosPath)) return OpenPrinter(handle);
    const int mode = access & 0x07;
    if (mode > 2) return 12;  // invalid access code
    Resolved r;
    if (int code = Resolve(dosPath, r)) return code;
    if (!r.exists) {
        if (mode == 0 && !installedHelpFile_.empty() && UpperAscii(dosPath) == programHelpFile_)
            return OpenInstalledHelpFile(handle);
        return DosError::FileNotFound;
    }
    if (r.name.empty() || !S_ISREG(r.status.st_mode)) return DosError::AccessDenied;
    const bool writing = mode != 0;
    if (writing && !(r.status.st_mode & S_IWUSR)) return DosError::AccessDenied;  // read-only
    DosHandle h = NewHandle();
    if (h == 0) return DosError::TooManyOpenFiles;
    int flags = mode == 0 ? O_RDONLY : mode == 1 ? O_WRONLY : O_RDWR;
    int fd = KeepOnlyRegular(OpenBeneath(r.rootFd.Get(), r.Relative(), flags | O_NONBLOCK, 0));
    if (fd < 0) return DosCode(-fd, Context::General, r.network);
    auto entry = std::make_unique<OpenFileEntry>();
    entry->fd.Reset(fd);
    entry->network = r.network;
    entry->writing = writing;
    if (writing && (access & 0x70) == 0) {
        if (int code = LockForWriting(fd, r.network)) return code;
    }
    // What this program wrote through another handle is in the file before it is read.
    FlushWritersOf(fd);
    // This program's own writer does not stand in the way of its reads.
    if (!writing && !HeldForWriting(fd)) {
        if (int code = SharesWithWriters(fd, r.network)) return code;
    }
    files_[h] = std::move(entry);
    handle = h;
    return 0;
}

int HostDosFiles::OpenInstalledHelpFile(DosHandle& handle) {
    DosHandle h = NewHandle();
    if (h == 0) return DosError::TooManyOpenFiles;
    const int fd = KeepOnlyRegular(::open(installedHelpFile_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd < 0) return DosError::FileNotFound;
    auto entry = std::make_unique<OpenFileEntry>();
    entry->fd.Reset(fd);
    files_[h] = std::move(entry);
    handle = h;
    return 0;
}

// What Create and CreateWhole check first: the name leads to an entry that may be
// (re)written as a file, and a handle is free for it.
int HostDosFiles::CreatePrologue(const std::string& dosPath, Resolved& r, DosHandle& h) {
    if (int code = Resolve(dosPath, r)) return code;
    if (r.name.empty()) return DosError::AccessDenied;
    if (r.exists && (!S_ISREG(r.status.st_mode) || !(r.status.st_mode & S_IWUSR))) return DosError::AccessDenied;
    h = NewHandle();
    if (h == 0) return DosError::TooManyOpenFiles;
    return 0;
}

int HostDosFiles::Create(const std::string& dosPath, std::uint8_t attributes, DosHandle& handle) {
    if (IsPrinter(dosPath)) return OpenPrinter(handle);
    Resolved r;
    DosHandle h = 0;
    if (int code = CreatePrologue(dosPath, r, h)) return code;
    int fd = KeepOnlyRegular(
        OpenBeneath(r.rootFd.Get(), r.Relative(), O_RDWR | O_NONBLOCK | (r.exists ? 0 : O_CREAT | O_EXCL), 0666));
    if (fd < 0) return DosCode(-fd, Context::General, r.network);
    auto entry = std::make_unique<OpenFileEntry>();
    entry->fd.Reset(fd);
    entry->network = r.network;
    entry->writing = true;
    // The lock comes before the truncation, so a file that another holds keeps its bytes.
    if (int code = LockForWriting(fd, r.network)) return code;
    if (::ftruncate(fd, 0) != 0) return DosCode(errno, Context::Write, r.network);
    files_[h] = std::move(entry);
    handle = h;
    if (attributes != 0) return SetAttributes(dosPath, attributes);
    return 0;
}

int HostDosFiles::CreateWhole(const std::string& dosPath, DosHandle& handle) {
    if (IsPrinter(dosPath)) return OpenPrinter(handle);
    Resolved r;
    DosHandle h = 0;
    if (int code = CreatePrologue(dosPath, r, h)) return code;
    auto entry = std::make_unique<OpenFileEntry>();
    entry->network = r.network;
    entry->writing = true;
    entry->whole = true;
    entry->finalName = r.name;
    int parentFd = OpenBeneath(r.rootFd.Get(), Join(r.parent, '/'), O_PATH | O_DIRECTORY, 0);
    if (parentFd < 0) return DosCode(-parentFd, Context::General, r.network);
    entry->parentFd.Reset(parentFd);
    if (r.exists) {
        int realFd = KeepOnlyRegular(OpenBeneath(r.rootFd.Get(), r.Relative(), O_RDONLY | O_NONBLOCK, 0));
        if (realFd < 0) return DosCode(-realFd, Context::General, r.network);
        entry->realFd.Reset(realFd);
        if (int code = LockForWriting(realFd, r.network)) return code;
        entry->hadOld = true;
        entry->oldMode = r.status.st_mode & 07777;
        std::uint8_t byte = 0;
        if (::fgetxattr(realFd, kAttributeName, &byte, 1) == 1) entry->oldXattr = byte;
    }
    // An unnamed file vanishes by itself when the program ends before the rename.
    int fd = ::openat(parentFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        for (int i = 0; i < 1000 && fd < 0; ++i) {
            std::string name = "~QM" + std::to_string((::getpid() + i) % 100000) + ".TMP";
            fd = ::openat(parentFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd >= 0) entry->namedTemporary = name;
            else if (errno != EEXIST) break;
        }
    }
    if (fd < 0) return DosCode(errno, Context::Write, r.network);
    entry->fd.Reset(fd);
    files_[h] = std::move(entry);
    handle = h;
    return 0;
}

ssize_t HostDosFiles::HostRead(int fd, void* buffer, std::size_t count) {
    ++transfers_.reads;
    return ::read(fd, buffer, count);
}

ssize_t HostDosFiles::HostReadv(int fd, const iovec* parts, int count) {
    ++transfers_.reads;
    return ::readv(fd, parts, count);
}

ssize_t HostDosFiles::HostWrite(int fd, const void* buffer, std::size_t count) {
    ++transfers_.writes;
    return ::write(fd, buffer, count);
}

// Writes what the block holds back. The bytes are gone from the block either way; a
// failure stays with the file, so a whole-file rewrite is not kept.
int HostDosFiles::FlushBlock(OpenFileEntry& file) {
    if (file.block != OpenFileEntry::Block::Writing) return 0;
    std::size_t written = 0;
    int code = 0;
    while (written < file.filled && code == 0) {
        ssize_t n = HostWrite(file.fd.Get(), file.bytes.get() + written, file.filled - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) code = DosCode(errno, Context::Write, file.network);
        else written += static_cast<std::size_t>(n);
    }
    file.block = OpenFileEntry::Block::Empty;
    file.filled = 0;
    if (code != 0 && file.failure == 0) file.failure = code;
    return code;
}

// Brings the host file to where the program stands: held-back writes go out, bytes
// read ahead are given back. Answers a failed held-back write with its DOS code.
int HostDosFiles::SettleBlock(OpenFileEntry& file) {
    if (int delayed = std::exchange(file.delayedError, 0)) {
        file.block = OpenFileEntry::Block::Empty;
        file.filled = 0;
        return delayed;
    }
    if (file.block == OpenFileEntry::Block::Writing) return FlushBlock(file);
    if (file.block == OpenFileEntry::Block::Reading) {
        ::lseek(file.fd.Get(), static_cast<off_t>(file.position), SEEK_SET);
        file.block = OpenFileEntry::Block::Empty;
        file.filled = 0;
    }
    return 0;
}

// Another of this program's handles is about to read the file as the host has it.
void HostDosFiles::FlushWritersOf(int fd) {
    struct stat wanted {};
    if (::fstat(fd, &wanted) != 0) return;
    for (auto& [handle, file] : files_) {
        struct stat held {};
        if (file->block == OpenFileEntry::Block::Writing && ::fstat(file->fd.Get(), &held) == 0 &&
            held.st_dev == wanted.st_dev && held.st_ino == wanted.st_ino) {
            if (int code = FlushBlock(*file)) file->delayedError = code;
        }
    }
}

int HostDosFiles::Read(DosHandle handle, void* buffer, std::uint16_t count, std::uint16_t& done) {
    done = 0;
    auto it = files_.find(handle);
    if (it == files_.end()) return DosError::InvalidHandle;
    OpenFileEntry& file = *it->second;
    if (file.block != OpenFileEntry::Block::Reading) {
        if (int code = SettleBlock(file)) return code;
    }
    if (!file.bytes) file.bytes = std::make_unique_for_overwrite<std::uint8_t[]>(kBlockSize);
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    while (done < count) {
        const std::uint64_t offset = file.position - file.blockStart;
        if (file.block == OpenFileEntry::Block::Reading && offset < file.filled) {
            const std::size_t take = std::min<std::size_t>(count - done, file.filled - offset);
            std::memcpy(bytes + done, file.bytes.get() + offset, take);
            done = static_cast<std::uint16_t>(done + take);
            file.position += take;
            continue;
        }
        // A short block ended at the end of the file: the read ends there, and only a
        // read that starts there looks again (the file may have grown).
        if (file.shortBlock && done > 0) break;
        // The block is used up: the host file stands at its end, which is where the program is.
        const std::size_t wanted = count - done;
        if (wanted >= kBlockSize / 2) {
            // A large read goes straight to the caller, and the same call reads ahead to
            // the next block boundary of the file: the usual pair of a large and a small
            // read (a DOS read moves less than 64 KB) makes one call per block.
            const std::size_t ahead = (kBlockSize - (file.position + wanted) % kBlockSize) % kBlockSize;
            iovec parts[2] = {{bytes + done, wanted}, {file.bytes.get(), ahead}};
            ssize_t n = HostReadv(file.fd.Get(), parts, ahead > 0 ? 2 : 1);
            if (n < 0) {
                if (errno == EINTR) continue;
                file.block = OpenFileEntry::Block::Empty;
                file.filled = 0;
                return DosCode(errno, Context::Read, file.network);
            }
            const std::size_t got = static_cast<std::size_t>(n), mine = std::min(got, wanted);
            done = static_cast<std::uint16_t>(done + mine);
            file.position += mine;
            file.block = OpenFileEntry::Block::Reading;
            file.blockStart = file.position;
            file.filled = got - mine;
            file.shortBlock = got < wanted + ahead;
            if (n == 0) break;
            continue;
        }
        ssize_t n = HostRead(file.fd.Get(), file.bytes.get(), kBlockSize);
        if (n < 0) {
            if (errno == EINTR) continue;
            file.block = OpenFileEntry::Block::Empty;
            file.filled = 0;
            return DosCode(errno, Context::Read, file.network);
        }
        file.block = OpenFileEntry::Block::Reading;
        file.blockStart = file.position;
        file.filled = static_cast<std::size_t>(n);
        file.shortBlock = file.filled < kBlockSize;
        if (n == 0) break;
    }
    return 0;
}

int HostDosFiles::Write(DosHandle handle, const void* buffer, std::uint16_t count, std::uint16_t& done) {
    done = 0;
    auto it = files_.find(handle);
    if (it == files_.end()) return DosError::InvalidHandle;
    OpenFileEntry& file = *it->second;
    if (!file.writing) return DosError::AccessDenied;
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    auto failed = [&](int code) {
        if (code != DosError::DiskFull) return code;
        done = 0;
        return 0;  // a short write, as DOS reports a full disk
    };
    if (file.printer) {
        while (done < count) {
            ssize_t n = HostWrite(file.fd.Get(), bytes + done, count - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return failed(DosCode(errno, Context::Write, file.network));
            done = static_cast<std::uint16_t>(done + n);
        }
        return 0;
    }
    if (file.block != OpenFileEntry::Block::Writing) {
        if (int code = SettleBlock(file)) return failed(code);
        if (!file.bytes) file.bytes = std::make_unique_for_overwrite<std::uint8_t[]>(kBlockSize);
        file.block = OpenFileEntry::Block::Writing;
        file.blockStart = file.position;
        file.filled = 0;
    }
    while (done < count) {
        const std::size_t take = std::min<std::size_t>(count - done, kBlockSize - file.filled);
        std::memcpy(file.bytes.get() + file.filled, bytes + done, take);
        file.filled += take;
        file.position += take;
        done = static_cast<std::uint16_t>(done + take);
        if (file.filled == kBlockSize) {
            if (int code = FlushBlock(file)) return failed(code);
            file.block = OpenFileEntry::Block::Writing;
            file.blockStart = file.position;
        }
    }
    return 0;
}

int HostDosFiles::Seek(DosHandle handle, std::int32_t offset, SeekOrigin origin, std::uint32_t& position) {
    auto it = files_.find(handle);
    if (it == files_.end()) return DosError::InvalidHandle;
    OpenFileEntry& file = *it->second;
    if (origin != SeekOrigin::End && file.block == OpenFileEntry::Block::Reading) {
        // A move inside the block read ahead needs the host file not at all.
        const std::int64_t target =
            (origin == SeekOrigin::Start ? 0 : static_cast<std::int64_t>(file.position)) + offset;
        if (target < 0) return 25;  // seek error
        if (static_cast<std::uint64_t>(target) >= file.blockStart &&
            static_cast<std::uint64_t>(target) <= file.blockStart + file.filled) {
            file.position = static_cast<std::uint64_t>(target);
            position = static_cast<std::uint32_t>(target);
            return 0;
        }
    }
    if (int code = SettleBlock(file)) return code;
    int whence = origin == SeekOrigin::Start ? SEEK_SET : origin == SeekOrigin::Current ? SEEK_CUR : SEEK_END;
    off_t at = ::lseek(file.fd.Get(), offset, whence);
    if (at < 0) return 25;  // seek error
    file.position = static_cast<std::uint64_t>(at);
    position = static_cast<std::uint32_t>(at);
    return 0;
}

int HostDosFiles::FileStamp(DosHandle handle, std::uint32_t& packedTime, std::uint32_t& size) {
    auto it = files_.find(handle);
    if (it == files_.end()) return DosError::InvalidHandle;
    if (it->second->block == OpenFileEntry::Block::Writing || it->second->delayedError != 0) {
        if (int code = SettleBlock(*it->second)) return code;
    }
    struct stat status {};
    if (::fstat(it->second->fd.Get(), &status) != 0) return DosCode(errno, Context::General, it->second->network);
    packedTime = PackedTime(status.st_mtime);
    size = status.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<std::uint32_t>(status.st_size);
    return 0;
}

int HostDosFiles::Discard(DosHandle handle) {
    auto it = files_.find(handle);
    if (it == files_.end()) return DosError::InvalidHandle;
    if (!it->second->namedTemporary.empty())
        ::unlinkat(it->second->parentFd.Get(), it->second->namedTemporary.c_str(), 0);
    files_.erase(it);
    return 0;
}

int HostDosFiles::Close(DosHandle handle) {
    auto it = files_.find(handle);
    if (it == files_.end()) return DosError::InvalidHandle;
    OpenFileEntry& file = *it->second;
    const int held = file.block == OpenFileEntry::Block::Reading ? 0 : SettleBlock(file);
    if (!file.whole) {
        int result = ::close(file.fd.Release()) == 0 ? 0 : DosCode(errno, Context::Write, file.network);
        files_.erase(it);
        return held != 0 ? held : result;
    }
    if (file.failure != 0) {
        int failure = file.failure;
        Discard(handle);
        return failure;
    }
    // The new bytes reach the disk before they take the old file's place.
    if (::fsync(file.fd.Get()) != 0) return DosCode(errno, Context::Write, file.network);
    if (file.hadOld) {
        // The extended attribute first: once the old mode is read-only, only root could set it.
        if (file.oldXattr >= 0) {
            std::uint8_t byte = static_cast<std::uint8_t>(file.oldXattr);
            ::fsetxattr(file.fd.Get(), kAttributeName, &byte, 1, 0);
        }
        if (::fchmod(file.fd.Get(), file.oldMode) != 0) return DosCode(errno, Context::Write, file.network);
    }
    std::string temporary = file.namedTemporary;
    if (temporary.empty()) {
        for (int i = 0; i < 1000; ++i) {
            std::string name = "~QM" + std::to_string((::getpid() + i) % 100000) + ".TMP";
            if (::linkat(AT_FDCWD, ProcPath(file.fd.Get()).c_str(), file.parentFd.Get(), name.c_str(),
                         AT_SYMLINK_FOLLOW) == 0) {
                temporary = name;
                break;
            }
            if (errno != EEXIST) return DosCode(errno, Context::Write, file.network);
        }
        if (temporary.empty()) return DosError::AccessDenied;
    }
    if (::renameat(file.parentFd.Get(), temporary.c_str(), file.parentFd.Get(), file.finalName.c_str()) != 0) {
        int code = DosCode(errno, Context::Write, file.network);
        if (file.namedTemporary.empty()) ::unlinkat(file.parentFd.Get(), temporary.c_str(), 0);
        return code;
    }
    files_.erase(it);
    return 0;
}

int HostDosFiles::Delete(const std::string& dosPath) {
    Resolved r;
    if (int code = Resolve(dosPath, r)) return code;
    if (!r.exists) return DosError::FileNotFound;
    if (r.name.empty() || S_ISDIR(r.status.st_mode) || !(r.status.st_mode & S_IWUSR)) return DosError::AccessDenied;
    int parentFd = OpenBeneath(r.rootFd.Get(), Join(r.parent, '/'), O_PATH | O_DIRECTORY, 0);
    if (parentFd < 0) return DosCode(-parentFd, Context::General, r.network);
    UniqueFd parent(parentFd);
    if (::unlinkat(parent.Get(), r.name.c_str(), 0) != 0) return DosCode(errno, Context::General, r.network);
    return 0;
}

}  // namespace qm
