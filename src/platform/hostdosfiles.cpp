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

#include "host/confinedpath.h"
#include "host/uniquefd.h"

namespace qm {
namespace {

using host::UniqueFd;

constexpr const char* kAttributeName = "user.dos.attrib";
constexpr std::uint8_t kKeptInXattr = DosAttribute::Hidden | DosAttribute::System | DosAttribute::Archive;
constexpr DosHandle kFirstHandle = 5;  // 0-4 are the standard devices
constexpr DosHandle kLastHandle = 254;
constexpr std::size_t kBlockSize = 64 * 1024;

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string UpperText(const std::string& s) { return host::UpperAscii(s); }

std::vector<std::string> SplitNames(const std::string& s, bool slashToo) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : s) {
        if (c == '\\' || (slashToo && c == '/')) {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part.push_back(c);
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

std::string Join(const std::vector<std::string>& parts, char separator) {
    std::string s;
    for (const auto& p : parts) {
        if (!s.empty()) s.push_back(separator);
        s += p;
    }
    return s;
}

std::string ProcPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

enum class Context { General, Read, Write, Lock };

int DosCode(int error, Context context, bool network) {
    switch (error) {
    case 0: return 0;
    case ENOENT: return DosError::FileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG: return DosError::PathNotFound;
    case EMFILE:
    case ENFILE: return DosError::TooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EXDEV:  // a link that leads out of the root
    case ELOOP:
    case EISDIR:
    case EEXIST:
    case ENOTEMPTY: return DosError::AccessDenied;
    case ENOMEM: return DosError::NotEnoughMemory;
    case ENOSPC:
    case EDQUOT: return DosError::DiskFull;
    case EROFS: return DosError::WriteProtected;
    case EBADF: return DosError::InvalidHandle;
    case ENODEV:
    case ENXIO: return DosError::DriveNotReady;
    case EIO: return context == Context::Read ? DosError::ReadFault : DosError::WriteFault;
    case EBUSY:
    case ETXTBSY:
    case EAGAIN:
        if (context == Context::Lock || context == Context::General)
            return network ? DosError::HardwareFailure : DosError::AccessDenied;
        return DosError::AccessDenied;
    default: return 31;  // general failure
    }
}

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

std::uint32_t PackedTime(time_t t) {
    struct tm local {};
    localtime_r(&t, &local);
    int year = local.tm_year + 1900;
    if (year < 1980) return (1u << 5 | 1u) << 16;  // DOS knows no earlier date
    std::uint32_t date = static_cast<std::uint32_t>((year - 1980) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
    std::uint32_t clock = static_cast<std::uint32_t>(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
    return date << 16 | clock;
}

// A name as DOS lists it: 1-8 characters, optionally a dot and 1-3 more, no blanks.
bool IsShortName(const std::string& name) {
    if (name == "." || name == "..") return true;
    auto dot = name.find('.');
    std::string base = name.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
    if (dot != std::string::npos && ext.empty()) return false;
    for (char c : base + ext) {
        auto u = static_cast<unsigned char>(c);
        if (u <= 32 || std::strchr("\"*+,./:;<=>?[\\]|", c) != nullptr) return false;
    }
    return true;
}

// The 11-character directory form of a name or pattern; "*" fills its part with "?".
std::string DirectoryForm(const std::string& name) {
    if (name == "." || name == "..") return name + std::string(11 - name.size(), ' ');
    std::string form(11, ' ');
    auto dot = name.find('.');
    auto fill = [&](const std::string& part, std::size_t at, std::size_t width) {
        for (std::size_t i = 0; i < part.size() && i < width; ++i) {
            if (part[i] == '*') {
                for (std::size_t k = i; k < width; ++k) form[at + k] = '?';
                return;
            }
            form[at + i] = Upper(part[i]);
        }
    };
    fill(name.substr(0, dot), 0, 8);
    if (dot != std::string::npos) fill(name.substr(dot + 1), 8, 3);
    return form;
}

bool MatchesPattern(const std::string& patternForm, const std::string& name) {
    std::string form = DirectoryForm(name);
    for (std::size_t i = 0; i < 11; ++i)
        if (patternForm[i] != '?' && patternForm[i] != form[i]) return false;
    return true;
}

// The volume label as find-first returns it: up to 8 characters, a dot, the rest.
std::string LabelEntryName(const std::string& label) {
    std::string l = label.substr(0, 11);
    if (l.size() <= 8) return l;
    return l.substr(0, 8) + "." + l.substr(8);
}

}  // namespace

// A DOS path taken apart: which root it starts from and the names below it (with "."
// and ".." already applied; ".." at the root stays at the root).
struct HostDosFiles::Location {
    const Root* root = nullptr;
    char drive = 0;  // 0 for a volume form
    std::vector<std::string> names;
};

// A location found on the host: the open root, the host names of the directories
// leading to the entry, and the entry's own host name (or, for a new file, the name to
// create, upper case). An empty name stands for the root itself.
struct HostDosFiles::Resolved : host::ConfinedPath {
    UniqueFd rootFd;
    bool network = false;
};

struct HostDosFiles::OpenFileEntry {
    UniqueFd fd;
    bool network = false;
    bool writing = false;
    // A whole-file rewrite: the real file stays locked until the new bytes take its place.
    bool whole = false;
    UniqueFd realFd;
    UniqueFd parentFd;
    std::string finalName;
    std::string namedTemporary;  // set when the file system has no unnamed temporary files
    bool hadOld = false;
    unsigned oldMode = 0;
    int oldXattr = -1;
    int failure = 0;  // the first failed write: the rewrite is not kept
    bool printer = false;  // appended to as it comes, never held back

    // Bytes move between the program and the host file a whole block at a time: a read
    // fills the block from the file and is served from it, writes gather in it until it
    // is full or another step needs the file as it stands. `position` is where the
    // program stands in the file; the block holds the bytes from `blockStart` on.
    enum class Block { Empty, Reading, Writing } block = Block::Empty;
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t filled = 0;  // bytes in the block
    bool shortBlock = false;  // a read block that the end of the file cut short
    std::uint64_t blockStart = 0;
    std::uint64_t position = 0;
    int delayedError = 0;  // a held-back write that failed when another handle needed the file
};

HostDosFiles::HostDosFiles(const WorkstationDescription& description)
    : printerFile_(description.printerFile),
      resolver_(std::make_unique<host::ConfinedResolver>(host::LinkRule::kFollowInsideRoot)) {
    for (const auto& s : description.servers) servers_.push_back(s.name);
    for (const auto& v : description.volumes) volumes_[v.server + "/" + v.volume] = Root{v.hostDirectory, true, ""};
    for (const auto& d : description.drives) {
        drives_[d.letter] = Root{d.hostDirectory, false, d.label};
        currentDirectories_[d.letter] = "";
    }
    for (const auto& m : description.maps) {
        if (const Root* volume = VolumeRoot(m.server, m.volume)) {
            drives_[m.letter] = *volume;
        } else {
            drives_[m.letter] = Root{"", true, ""};  // a volume without a host directory is never ready
        }
        mapServer_[m.letter] = m.server;
        currentDirectories_[m.letter] = UpperText(Join(SplitNames(m.path, true), '\\'));
    }
    std::string start = description.current.empty() ? description.home : description.current;
    if (start.size() >= 2 && start[1] == ':' && DriveRoot(Upper(start[0])) != nullptr) {
        currentDrive_ = Upper(start[0]);
        if (ChangeDirectory(start) != 0) currentDirectories_[currentDrive_] = "";
    } else if (!drives_.empty()) {
        currentDrive_ = drives_.begin()->first;
    }
}

HostDosFiles::~HostDosFiles() = default;

void HostDosFiles::UseComponentWalk() { resolver_->UseComponentWalk(); }

int HostDosFiles::HostPath(const std::string& dosPath, std::string& hostPath) {
    Location location;
    if (int code = Locate(dosPath, location)) return code;
    Resolved resolved;
    if (int code = Resolve(dosPath, resolved)) return code;
    if (!resolved.exists) return DosError::PathNotFound;
    const std::string relative = resolved.Relative();
    hostPath = location.root->hostDirectory;
    if (!relative.empty()) hostPath += "/" + relative;
    return 0;
}  // open rewrites are dropped: the old files stay

const HostDosFiles::Root* HostDosFiles::DriveRoot(char letter) const {
    auto it = drives_.find(Upper(letter));
    return it == drives_.end() ? nullptr : &it->second;
}

const HostDosFiles::Root* HostDosFiles::VolumeRoot(const std::string& server, const std::string& volume) const {
    auto it = volumes_.find(UpperText(server) + "/" + UpperText(volume));
    return it == volumes_.end() ? nullptr : &it->second;
}

// The server of the current drive when that is a network drive, else the primary one.
std::string HostDosFiles::DefaultServer() const {
    auto it = mapServer_.find(currentDrive_);
    if (it != mapServer_.end()) return it->second;
    return servers_.empty() ? std::string() : servers_.front();
}

int HostDosFiles::Locate(const std::string& dosPath, Location& location) {
    std::vector<std::string> names;
    std::string rest;
    if (dosPath.size() >= 2 && dosPath[0] == '\\' && dosPath[1] == '\\') {
        std::vector<std::string> parts = SplitNames(dosPath.substr(2), true);
        if (parts.size() < 2) return DosError::PathNotFound;
        std::string volume = parts[1];
        if (volume.back() != ':') volume.push_back(':');
        location.root = VolumeRoot(parts[0], volume);
        if (location.root == nullptr) return DosError::PathNotFound;
        names.assign(parts.begin() + 2, parts.end());
    } else {
        auto colon = dosPath.find(':');
        if (colon == 1) {
            location.drive = Upper(dosPath[0]);
            rest = dosPath.substr(2);
        } else if (colon != std::string::npos && colon >= 2 && colon <= 15) {
            // A volume, with or without its server in front: "FS1\SYS:", "FS1/SYS:", "SYS:".
            std::vector<std::string> parts = SplitNames(dosPath.substr(0, colon), true);
            if (parts.empty() || parts.size() > 2) return DosError::PathNotFound;
            std::string server = parts.size() == 2 ? parts[0] : DefaultServer();
            location.root = VolumeRoot(server, parts.back() + ":");
            if (location.root == nullptr) return DosError::PathNotFound;
            names = SplitNames(dosPath.substr(colon + 1), true);
        } else if (colon != std::string::npos) {
            return DosError::PathNotFound;
        } else {
            location.drive = currentDrive_;
            rest = dosPath;
        }
        if (location.drive != 0) {
            location.root = DriveRoot(location.drive);
            if (location.root == nullptr) return DosError::InvalidDrive;
            if (rest.empty() || (rest[0] != '\\' && rest[0] != '/'))
                names = SplitNames(currentDirectories_[location.drive], false);
            for (auto& n : SplitNames(rest, true)) names.push_back(n);
        }
    }
    for (const auto& n : names) {
        if (n == ".") continue;
        if (n == "..") {
            if (!location.names.empty()) location.names.pop_back();
            continue;
        }
        location.names.push_back(n);
    }
    if (location.root->hostDirectory.empty()) return DosError::DriveNotReady;
    return 0;
}

int HostDosFiles::OpenBeneath(int rootFd, const std::string& relative, int flags, unsigned mode) {
    return resolver_->Open(rootFd, relative, flags, mode);
}

int HostDosFiles::Resolve(const std::string& dosPath, Resolved& resolved) {
    Location location;
    if (int code = Locate(dosPath, location)) return code;
    resolved.network = location.root->network;
    resolved.rootFd.Reset(::open(location.root->hostDirectory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!resolved.rootFd.Valid()) return errno == ENOENT ? DosError::DriveNotReady : DosCode(errno, Context::General, resolved.network);
    switch (const int error = resolver_->Resolve(resolved.rootFd.Get(), location.names, resolved)) {
    case 0: return 0;
    case ENOENT:  // a directory on the way is missing
    case ENOTDIR:
    case EINVAL: return DosError::PathNotFound;  // no DOS name holds a control character
    default: return DosCode(error, Context::General, resolved.network);
    }
}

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
    return UpperText(last.substr(0, last.find('.'))) == "PRN";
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
    if (!r.exists) return DosError::FileNotFound;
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

int HostDosFiles::Create(const std::string& dosPath, std::uint8_t attributes, DosHandle& handle) {
    if (IsPrinter(dosPath)) return OpenPrinter(handle);
    Resolved r;
    if (int code = Resolve(dosPath, r)) return code;
    if (r.name.empty()) return DosError::AccessDenied;
    if (r.exists && (!S_ISREG(r.status.st_mode) || !(r.status.st_mode & S_IWUSR))) return DosError::AccessDenied;
    DosHandle h = NewHandle();
    if (h == 0) return DosError::TooManyOpenFiles;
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
    if (int code = Resolve(dosPath, r)) return code;
    if (r.name.empty()) return DosError::AccessDenied;
    if (r.exists && (!S_ISREG(r.status.st_mode) || !(r.status.st_mode & S_IWUSR))) return DosError::AccessDenied;
    DosHandle h = NewHandle();
    if (h == 0) return DosError::TooManyOpenFiles;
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
    const mode_t mode = (attributes & DosAttribute::ReadOnly) ? (old & ~(S_IWUSR | S_IWGRP | S_IWOTH)) : (old | S_IWUSR);
    // A user other than root may change the extended attribute only while the file is
    // writable to them: the write bit comes first, and read-only is set after.
    if (::chmod(path.c_str(), old | S_IWUSR) != 0) return DosCode(errno, Context::General, r.network);
    int result = 0;
    std::uint8_t byte = attributes & kKeptInXattr;
    if (::setxattr(path.c_str(), kAttributeName, &byte, 1, 0) != 0 && errno != ENOTSUP && errno != EOPNOTSUPP &&
        byte != 0)
        result = DosCode(errno, Context::General, r.network);
    if (::chmod(path.c_str(), result == 0 ? mode : old) != 0 && result == 0)
        result = DosCode(errno, Context::General, r.network);
    return result;
}

int HostDosFiles::FindFirst(const std::string& pattern, std::uint8_t mask, DosFindState& state, DosFindEntry& entry) {
    state = DosFindState{};
    std::size_t cut = pattern.find_last_of("\\/:");
    std::string directory = cut == std::string::npos ? "" : pattern.substr(0, cut + 1);
    std::string namePattern = cut == std::string::npos ? pattern : pattern.substr(cut + 1);
    if (namePattern.empty()) namePattern = "*.*";
    // A directory such as "C:\" or "C:" stands for itself; "C:\DIR\" for DIR.
    std::string lookup = directory;
    if (lookup.empty()) lookup = ".";
    else if (lookup.back() == ':') lookup += ".";
    else if (lookup.back() == '\\' || lookup.back() == '/') lookup += ".";
    Location location;
    if (int code = Locate(lookup, location)) return code;
    Resolved r;
    if (int code = Resolve(lookup, r)) return code;
    if (!r.exists || !S_ISDIR(r.status.st_mode)) return DosError::PathNotFound;
    const bool atRoot = r.name.empty();

    if ((mask & DosAttribute::VolumeLabel) && atRoot && location.drive != 0 && !location.root->label.empty())
        state.entries.push_back({DosAttribute::VolumeLabel, 0, 0, LabelEntryName(location.root->label)});
    if (mask != DosAttribute::VolumeLabel) {
        int dirFd = OpenBeneath(r.rootFd.Get(), r.Relative(), O_RDONLY | O_DIRECTORY, 0);
        if (dirFd < 0) return DosCode(-dirFd, Context::General, r.network);
        DIR* dir = ::fdopendir(dirFd);
        if (dir == nullptr) {
            ::close(dirFd);
            return DosError::PathNotFound;
        }
        const std::string patternForm = DirectoryForm(namePattern);
        std::vector<DosFindEntry> found;
        while (dirent* e = ::readdir(dir)) {
            std::string name = e->d_name;
            if ((name == "." || name == "..") && atRoot) continue;
            if (!IsShortName(name)) continue;
            if (!MatchesPattern(patternForm, name)) continue;
            struct stat status {};
            if (::fstatat(::dirfd(dir), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISLNK(status.st_mode)) {
                // A link is listed as what it leads to, and only when that lies inside the root.
                Resolved target;
                if (Resolve(directory + name, target) != 0 || !target.exists) continue;
                status = target.status;
            }
            if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) continue;
            DosFindEntry item;
            int entryFd = ::openat(::dirfd(dir), name.c_str(), O_PATH | O_CLOEXEC);
            if (entryFd >= 0) {
                ReadEntryAttributes(entryFd, status.st_mode, item.attributes);
                ::close(entryFd);
            }
            const std::uint8_t special = item.attributes & (DosAttribute::Hidden | DosAttribute::System | DosAttribute::Directory);
            if ((special & ~mask) != 0) continue;
            item.name = UpperText(name);
            item.packedTime = PackedTime(status.st_mtime);
            item.size = S_ISDIR(status.st_mode) ? 0 : static_cast<std::uint32_t>(std::min<off_t>(status.st_size, 0xFFFFFFFF));
            found.push_back(item);
        }
        ::closedir(dir);
        std::sort(found.begin(), found.end(), [](const DosFindEntry& a, const DosFindEntry& b) {
            bool aDots = a.name[0] == '.', bDots = b.name[0] == '.';
            if (aDots != bDots) return aDots;
            return a.name < b.name;
        });
        state.entries.insert(state.entries.end(), found.begin(), found.end());
    }
    return FindNext(state, entry);
}

int HostDosFiles::FindNext(DosFindState& state, DosFindEntry& entry) {
    if (state.next >= state.entries.size()) return DosError::NoMoreFiles;
    entry = state.entries[state.next++];
    return 0;
}

int HostDosFiles::SelectDrive(char letter) {
    if (DriveRoot(letter) == nullptr) return DosError::InvalidDrive;
    currentDrive_ = Upper(letter);
    return 0;
}

int HostDosFiles::CurrentDirectory(char letter, std::string& directory) {
    if (DriveRoot(letter) == nullptr) return DosError::InvalidDrive;
    directory = currentDirectories_[Upper(letter)];
    return 0;
}

int HostDosFiles::ChangeDirectory(const std::string& dosPath) {
    Location location;
    if (int code = Locate(dosPath, location)) return code;
    if (location.drive == 0) return DosError::PathNotFound;  // volume forms name no drive to change
    Resolved r;
    if (int code = Resolve(dosPath, r)) return code;
    if (!r.exists || !S_ISDIR(r.status.st_mode)) return DosError::PathNotFound;
    std::vector<std::string> names = r.parent;
    if (!r.name.empty()) names.push_back(r.name);
    currentDirectories_[location.drive] = UpperText(Join(names, '\\'));
    return 0;
}

int HostDosFiles::FreeSpace(char letter, std::uint64_t& bytes) {
    const Root* root = DriveRoot(letter);
    if (root == nullptr) return DosError::InvalidDrive;
    struct statvfs info {};
    if (root->hostDirectory.empty() || ::statvfs(root->hostDirectory.c_str(), &info) != 0) return DosError::DriveNotReady;
    bytes = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
    return 0;
}

DriveMedium HostDosFiles::Medium(char letter) {
    const Root* root = DriveRoot(letter);
    if (root == nullptr) return DriveMedium::Absent;
    if (root->network) return DriveMedium::NetworkDrive;
    struct statfs info {};
    if (::statfs(root->hostDirectory.c_str(), &info) != 0) return DriveMedium::FixedDisk;
    switch (static_cast<unsigned long>(info.f_type)) {
    case 0x01021994UL: return DriveMedium::RamDisk;            // tmpfs
    case 0x9660UL: return DriveMedium::CdRom;                  // iso9660
    case 0x6969UL:                                             // nfs
    case 0xFF534D42UL:                                         // cifs
    case 0xFE534D42UL:                                         // smb3
    case 0x517BUL:                                             // smb
    case 0x65735546UL: return DriveMedium::RemoteFileSystem;   // fuse
    default: return DriveMedium::FixedDisk;
    }
}

}  // namespace qm
