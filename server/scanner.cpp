#include "server/scanner.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "server/integrity.h"
#include "server/wildcard.h"

namespace qm::server {

namespace {

constexpr std::string_view kTemporaryPrefix = ".QMSCAN.";

struct DirEntry {
    std::string name;
    bool isDirectory = false;
    bool isFile = false;
};

// The entries of a directory in name order; symbolic links are neither files nor
// directories here, so the walk never follows one.
std::vector<DirEntry> ListDirectory(int dirFd) {
    std::vector<DirEntry> entries;
    int copy = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0) return entries;
    DIR* dir = ::fdopendir(copy);
    if (dir == nullptr) {
        ::close(copy);
        return entries;
    }
    while (dirent* e = ::readdir(dir)) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        DirEntry entry{std::string(name)};
        unsigned char type = e->d_type;
        if (type == DT_UNKNOWN) {
            struct stat info {};
            if (::fstatat(dirFd, e->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0)
                type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_LNK;
        }
        entry.isDirectory = type == DT_DIR;
        entry.isFile = type == DT_REG;
        entries.push_back(std::move(entry));
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return entries;
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Copies a file's bytes to another descriptor, leaving out 68 bytes at each offset.
bool CopyWithout(int from, int to, const std::vector<std::uint64_t>& offsets) {
    std::vector<std::uint8_t> buffer(Scanner::kChunkBytes);
    std::uint64_t position = 0;
    std::size_t next = 0;
    for (;;) {
        ssize_t n = ::pread(from, buffer.data(), buffer.size(), static_cast<off_t>(position));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        const std::uint64_t end = position + static_cast<std::uint64_t>(n);
        std::uint64_t at = position;
        while (at < end) {
            while (next < offsets.size() && offsets[next] + Scanner::kTestString.size() <= at) ++next;
            if (next < offsets.size() && offsets[next] <= at) {
                at = std::min(end, offsets[next] + Scanner::kTestString.size());
                continue;
            }
            std::uint64_t stop = next < offsets.size() ? std::min(end, offsets[next]) : end;
            if (!WriteAll(to, buffer.data() + (at - position), static_cast<std::size_t>(stop - at))) return false;
            at = stop;
        }
        position = end;
    }
}

const char* CompressedKind(const std::uint8_t* head, std::size_t size) {
    if (size >= 4 && head[0] == 'P' && head[1] == 'K' && head[2] == 3 && head[3] == 4) return "ZIP";
    if (size >= 2 && head[0] == 0x60 && head[1] == 0xEA) return "ARJ";
    if (size >= 5 && head[2] == '-' && head[3] == 'l' && head[4] == 'h') return "LZH";
    if (size >= 2 && head[0] == 0x1F && head[1] == 0x8B) return "gzip";
    return nullptr;
}

std::string JoinDos(const std::string& dir, const std::string& name) {
    return dir.empty() || dir.back() == '\\' ? dir + name : dir + "\\" + name;
}

std::string ErrorText() { return std::strerror(errno); }

}  // namespace

// What one run carries from directory to directory.
struct Scanner::Walk {
    std::string volume;                // "SYS:"
    std::vector<std::string> startDir; // the starting path's components
    UniqueFd moveDir;                  // where action 3 puts files
    std::string moveDirText;
    dev_t moveDevice = 0;
    ino_t moveInode = 0;
    bool hasMoveDir = false;
    unsigned temporaryCounter = 0;
};

bool Scanner::IsOwnFile(std::string_view name) {
    return name == IntegrityData::kFileName || name.starts_with(std::string(IntegrityData::kFileName) + ".") ||
           name.starts_with(kTemporaryPrefix);
}

Scanner::Scanner(const VolumeMap& volumes, JobLog& log, const std::atomic<bool>& stop)
    : volumes_(volumes), log_(log), stop_(stop) {}

bool Scanner::FileSelected(const JobRecord& job, std::string_view name) {
    bool any = false, matched = false;
    for (int slot = 1; slot <= JobRecord::kSlots; ++slot) {
        auto mask = job.FileMask(slot);
        if (mask.Empty()) continue;
        any = true;
        if (MatchesFileMask(mask.View(), name)) matched = true;
    }
    if (!any) return true;  // no masks: every file
    return job.FileMode() == 0 ? !matched : matched;
}

Scanner::DirSelection Scanner::SelectDirectory(const JobRecord& job, const std::vector<std::string>& below) const {
    bool any = false, named = false, leadsInto = false;
    for (int slot = 1; slot <= JobRecord::kSlots; ++slot) {
        auto pattern = job.Directory(slot);
        if (pattern.Empty()) continue;
        any = true;
        DirMatch m = MatchDirPattern(pattern.View(), below);
        named = named || m == DirMatch::kNamed;
        leadsInto = leadsInto || m == DirMatch::kLeadsInto;
    }
    if (!any) return DirSelection::kTake;
    if (job.DirMode() == 0) return named ? DirSelection::kSkip : DirSelection::kTake;
    if (named) return DirSelection::kTake;
    return leadsInto ? DirSelection::kPassThrough : DirSelection::kSkip;
}

std::vector<std::uint64_t> Scanner::FindTestString(int fd, std::uint64_t size, bool quick,
                                                  const std::atomic<bool>* stop) {
    const std::size_t overlap = kTestString.size() - 1;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    if (quick && size > 2 * kQuickBytes) {
        ranges = {{0, kQuickBytes}, {size - kQuickBytes, size}};
    } else {
        ranges = {{0, size}};
    }
    std::vector<std::uint64_t> found;
    // A small file needs no full chunk.
    const std::uint64_t largest = quick && size > 2 * kQuickBytes ? kQuickBytes : size;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(kChunkBytes, largest)) + overlap);
    const std::size_t chunk = buffer.size() - overlap;
    for (auto [begin, end] : ranges) {
        std::size_t carried = 0;  // bytes kept from the chunk before
        std::uint64_t position = begin;  // file offset of buffer[carried]
        while (position < end) {
            if (stop != nullptr && stop->load()) return found;
            std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, end - position));
            ssize_t n = ::pread(fd, buffer.data() + carried, want, static_cast<off_t>(position));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            const std::size_t filled = carried + static_cast<std::size_t>(n);
            const std::uint64_t bufferStart = position - carried;
            std::size_t from = 0;
            while (from + kTestString.size() <= filled) {
                const void* hit = ::memmem(buffer.data() + from, filled - from, kTestString.data(), kTestString.size());
                if (hit == nullptr) break;
                std::size_t at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - buffer.data());
                std::uint64_t offset = bufferStart + at;
                if (found.empty() || found.back() + kTestString.size() <= offset) found.push_back(offset);
                from = at + kTestString.size();
            }
            position += static_cast<std::uint64_t>(n);
            carried = std::min(overlap, filled);
            std::memmove(buffer.data(), buffer.data() + filled - carried, carried);
        }
    }
    return found;
}

bool Scanner::Run(const JobRecord& job) {
    counts_ = {};
    Walk walk;
    if (job.Operation() == JobRecord::kScanPrograms && job.Action() == JobRecord::kMoveFile &&
        !PrepareMoveTarget(job, walk))
        return false;
    const std::string volume = job.Volume().Str();
    if (volume == "*") {
        for (const auto& [name, host] : volumes_) {
            if (!RunOnVolume(job, name, true, walk)) return false;
        }
        return true;
    }
    return RunOnVolume(job, NormalVolumeName(volume), false, walk);
}

bool Scanner::PrepareMoveTarget(const JobRecord& job, Walk& walk) {
    if (walk.hasMoveDir) return true;
    const std::string movePath = job.MovePath().Str();
    auto location = ParseDosLocation(movePath);
    std::string error = "not of the form volume:\\directory";
    UniqueFd root, target;
    if (location) root = OpenVolumeRoot(volumes_, location->volume, error);
    if (root.Valid()) target = OpenDirectoryBelow(root.Get(), location->components, true, error);
    if (!target.Valid()) {
        log_.Line("Move path " + movePath + " refused: " + error);
        return false;
    }
    struct stat info {};
    ::fstat(target.Get(), &info);
    walk.moveDir = std::move(target);
    walk.moveDirText = DosPathText(location->volume, location->components);
    walk.moveDevice = info.st_dev;
    walk.moveInode = info.st_ino;
    walk.hasMoveDir = true;
    return true;
}

bool Scanner::RunOnVolume(const JobRecord& job, const std::string& volume, bool allVolumes, Walk& walk) {
    std::string error;
    UniqueFd root = OpenVolumeRoot(volumes_, volume, error);
    if (!root.Valid()) {
        log_.Line("Volume " + volume + " can't be scanned: " + error);
        return false;
    }
    const std::string startPath = job.StartPath().Str();
    if (!startPath.empty() && (startPath[0] == '/' || startPath.find(':') != std::string::npos)) {
        log_.Line("Starting path " + startPath + " refused: path leaves the volume");
        return false;
    }
    walk.volume = volume;
    walk.startDir = SplitDosPath(startPath);
    UniqueFd start = OpenDirectoryBelow(root.Get(), walk.startDir, false, error);
    if (!start.Valid()) {
        log_.Line("Starting path " + DosPathText(volume, walk.startDir) + " refused: " + error);
        // With every volume, one that lacks the directory is simply passed over.
        return allVolumes && error == "directory not found";
    }
    std::vector<std::string> below;
    return WalkDirectory(job, walk, start.Get(), below);
}

bool Scanner::WalkDirectory(const JobRecord& job, Walk& walk, int dirFd, std::vector<std::string>& below) {
    if (stop_.load()) {
        log_.Line("Job stopped");
        return false;
    }
    struct stat self {};
    if (walk.hasMoveDir && ::fstat(dirFd, &self) == 0 && self.st_dev == walk.moveDevice &&
        self.st_ino == walk.moveInode)
        return true;  // the quarantine directory itself is not scanned
    const DirSelection selection = SelectDirectory(job, below);
    if (selection == DirSelection::kSkip) return true;

    std::vector<std::string> path = walk.startDir;
    path.insert(path.end(), below.begin(), below.end());
    const std::string dosDir = DosPathText(walk.volume, path);
    const std::vector<DirEntry> entries = ListDirectory(dirFd);

    if (selection == DirSelection::kTake) {
        std::vector<std::string> files;
        for (const DirEntry& e : entries)
            if (e.isFile && !IsOwnFile(e.name) && FileSelected(job, e.name)) files.push_back(e.name);
        switch (job.Operation()) {
            case JobRecord::kDeleteIntegrity: {
                bool had = ::faccessat(dirFd, std::string(IntegrityData::kFileName).c_str(), F_OK,
                                       AT_SYMLINK_NOFOLLOW) == 0;
                if (!IntegrityData::Remove(dirFd)) log_.Line(dosDir + "  integrity data can't be deleted: " + ErrorText());
                else if (had) log_.Line(dosDir + "  integrity data deleted");
                break;
            }
            case JobRecord::kCheckIntegrity:
                CheckDirectory(dirFd, files, dosDir);
                break;
            case JobRecord::kMarkIntegrity:
                MarkDirectory(dirFd, files, dosDir);
                break;
            default:
                for (const std::string& name : files) {
                    if (stop_.load()) {
                        log_.Line("Job stopped");
                        return false;
                    }
                    ProcessFile(job, walk, dirFd, name, JoinDos(dosDir, name));
                }
                break;
        }
        if (stop_.load()) {
            log_.Line("Job stopped");
            return false;
        }
    }

    for (const DirEntry& e : entries) {
        if (!e.isDirectory) continue;
        UniqueFd sub(::openat(dirFd, e.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub.Valid()) {
            log_.Line(JoinDos(dosDir, e.name) + "  can't be opened: " + ErrorText());
            continue;
        }
        below.push_back(e.name);
        bool go = WalkDirectory(job, walk, sub.Get(), below);
        below.pop_back();
        if (!go) return false;
    }
    return true;
}

void Scanner::ScanFile(const JobRecord& job, int dirFd, const std::string& name, const std::string& dosPath) {
    if (IsOwnFile(name) || !FileSelected(job, name)) return;
    Walk walk;
    if (job.Action() == JobRecord::kMoveFile && !PrepareMoveTarget(job, walk)) return;
    ProcessFile(job, walk, dirFd, name, dosPath);
}

void Scanner::ProcessFile(const JobRecord& job, Walk& walk, int dirFd, const std::string& name,
                          const std::string& dosPath) {
    struct stat info {};
    if (::fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) return;
    int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        log_.Line(dosPath + "  can't be read: " + ErrorText());
        return;
    }
    if (job.WarnCompressed()) {
        std::uint8_t head[5] = {};
        ssize_t n = ::pread(fd, head, sizeof head, 0);
        if (const char* kind = n > 0 ? CompressedKind(head, static_cast<std::size_t>(n)) : nullptr)
            log_.Line(dosPath + "  warning: compressed file (" + kind + "), its contents are not scanned");
    }
    const std::vector<std::uint64_t> offsets =
        FindTestString(fd, static_cast<std::uint64_t>(info.st_size), job.QuickScan() != 0, &stop_);
    ::close(fd);
    if (stop_.load()) return;  // a file only partly read is neither counted nor acted on
    ++counts_.filesScanned;

    bool stillThere = true;
    if (!offsets.empty()) {
        ++counts_.virusesFound;
        const std::string finding = dosPath + "  infected with " + std::string(kVirusName);
        std::string error;
        switch (job.Action()) {
            case JobRecord::kRemoveVirus:
                if (RemoveTestString(dirFd, name, offsets, error)) {
                    log_.Line(finding + " - removed");
                } else {
                    ++counts_.filesLeft;
                    log_.Line(finding + " - can't be removed: " + error);
                }
                break;
            case JobRecord::kEraseFile:
                if (::unlinkat(dirFd, name.c_str(), 0) == 0) {
                    stillThere = false;
                    log_.Line(finding + " - erased");
                } else {
                    ++counts_.filesLeft;
                    log_.Line(finding + " - can't be erased: " + ErrorText());
                }
                break;
            case JobRecord::kMoveFile: {
                std::string movedTo;
                if (MoveInfected(dirFd, name, walk, movedTo, error)) {
                    stillThere = false;
                    log_.Line(finding + " - moved to " + movedTo);
                } else {
                    ++counts_.filesLeft;
                    log_.Line(finding + " - can't be moved: " + error);
                }
                break;
            }
            default:
                ++counts_.filesLeft;
                log_.Line(finding + " - left in place");
                break;
        }
    }
    if (stillThere && job.RestoreAccessDate()) {
        const timespec times[2] = {info.st_atim, {0, UTIME_OMIT}};
        ::utimensat(dirFd, name.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
}

bool Scanner::RemoveTestString(int dirFd, const std::string& name, const std::vector<std::uint64_t>& offsets,
                               std::string& error) {
    UniqueFd from(::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!from.Valid() || ::fstat(from.Get(), &info) != 0) {
        error = ErrorText();
        return false;
    }
    std::string temporary;
    UniqueFd to;
    for (unsigned attempt = 0; attempt < 100 && !to.Valid(); ++attempt) {
        temporary = std::string(kTemporaryPrefix) + std::to_string(::getpid()) + "." + std::to_string(attempt);
        to = UniqueFd(::openat(dirFd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                               info.st_mode & 07777));
        if (!to.Valid() && errno != EEXIST) break;
    }
    if (!to.Valid()) {
        error = ErrorText();
        return false;
    }
    bool ok = CopyWithout(from.Get(), to.Get(), offsets);
    if (!ok) error = ErrorText();
    if (ok) {
        ::fchmod(to.Get(), info.st_mode & 07777);
        if (::fchown(to.Get(), info.st_uid, info.st_gid) != 0) {
            // Another owner needs privileges the server may not have; the file stays ours.
        }
        const timespec times[2] = {info.st_atim, info.st_mtim};
        ::futimens(to.Get(), times);
        ok = ::fsync(to.Get()) == 0;
        if (!ok) error = ErrorText();
    }
    to = UniqueFd();
    if (ok && ::renameat(dirFd, temporary.c_str(), dirFd, name.c_str()) != 0) {
        error = ErrorText();
        ok = false;
    }
    if (!ok) ::unlinkat(dirFd, temporary.c_str(), 0);
    if (ok && whenWritten_) whenWritten_(dirFd, name);
    return ok;
}

bool Scanner::MoveInfected(int dirFd, const std::string& name, Walk& walk, std::string& movedTo, std::string& error) {
    if (!walk.hasMoveDir) {
        error = "no move path";
        return false;
    }
    const int target = walk.moveDir.Get();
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
            error = "no free name in " + walk.moveDirText;
            return false;
        }
    }
    if (::renameat2(dirFd, name.c_str(), target, targetName.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno != EXDEV) {
            error = ErrorText();
            return false;
        }
        // Another file system: copy, then erase the original.
        UniqueFd from(::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        UniqueFd to(::openat(target, targetName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!from.Valid() || !to.Valid() || !CopyWithout(from.Get(), to.Get(), {}) || ::fsync(to.Get()) != 0) {
            error = ErrorText();
            if (to.Valid()) ::unlinkat(target, targetName.c_str(), 0);
            return false;
        }
        if (::unlinkat(dirFd, name.c_str(), 0) != 0) {
            error = ErrorText();
            ::unlinkat(target, targetName.c_str(), 0);
            return false;
        }
    }
    if (whenWritten_) whenWritten_(target, targetName);
    movedTo = JoinDos(walk.moveDirText, targetName);
    return true;
}

void Scanner::MarkDirectory(int dirFd, const std::vector<std::string>& names, const std::string& dosDir) {
    std::vector<IntegrityEntry> entries;
    for (const std::string& name : names) {
        if (stop_.load()) return;
        auto entry = IntegrityData::Measure(dirFd, name);
        if (!entry) {
            log_.Line(JoinDos(dosDir, name) + "  can't be read: " + ErrorText());
            continue;
        }
        ++counts_.filesScanned;
        entries.push_back(std::move(*entry));
    }
    if (entries.empty()) {
        IntegrityData::Remove(dirFd);
        return;
    }
    if (!IntegrityData::Write(dirFd, entries)) log_.Line(dosDir + "  integrity data can't be written: " + ErrorText());
}

void Scanner::CheckDirectory(int dirFd, const std::vector<std::string>& names, const std::string& dosDir) {
    auto recorded = IntegrityData::Read(dirFd);
    if (!recorded) {
        if (!names.empty()) log_.Line(dosDir + "  no integrity data");
        return;
    }
    std::set<std::string> present(names.begin(), names.end());
    for (const std::string& name : names) {
        if (stop_.load()) return;
        auto now = IntegrityData::Measure(dirFd, name);
        if (!now) {
            log_.Line(JoinDos(dosDir, name) + "  can't be read: " + ErrorText());
            continue;
        }
        ++counts_.filesScanned;
        auto it = std::find_if(recorded->begin(), recorded->end(),
                               [&](const IntegrityEntry& e) { return e.name == name; });
        if (it == recorded->end()) {
            log_.Line(JoinDos(dosDir, name) + "  new since marked");
        } else if (!(*it == *now)) {
            // A changed program is what a virus leaves behind: it counts as one.
            ++counts_.virusesFound;
            ++counts_.filesLeft;
            log_.Line(JoinDos(dosDir, name) + "  changed since marked");
        }
    }
    for (const IntegrityEntry& e : *recorded)
        if (!present.count(e.name) && ::faccessat(dirFd, e.name.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) != 0)
            log_.Line(JoinDos(dosDir, e.name) + "  missing since marked");
}

}  // namespace qm::server
