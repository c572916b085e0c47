#include "server/scanner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <linux/openat2.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>
#include <shared_mutex>

#include "server/directorylist.h"
#include "server/regularfile.h"
#include "server/wildcard.h"

namespace qm::server {

namespace {

constexpr std::string_view kTemporaryPrefix = ".QMSCAN.";
// Directories a walk keeps open above the one it is in; higher ones are found again
// through "..".
constexpr std::size_t kOpenAncestors = 16;
// The files of a directory whose recorded verdicts one scanning thread looks up at a time.
constexpr std::size_t kRecordChunk = 128;

// pwrite may take fewer bytes than asked, so the loop goes on from where it stopped: 10 bytes for
// offset 100, of which 4 are taken, leave 6 for offset 104. On false, errno still holds the reason
// for the caller's message.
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
        // A file of 12288 bytes with a hole from 4096 to 8192 gives the callback (0, 4096) and
        // then (8192, 12288). The seeks move the descriptor's own offset, on which the copying
        // does not depend, since it reads with pread.
        off_t begin = ::lseek(fd, static_cast<off_t>(position), SEEK_DATA);
        if (begin < 0) {
            if (errno == ENXIO) return true;  // only a hole is left
            return callback(position, size);
        }
        off_t end = ::lseek(fd, begin, SEEK_HOLE);
        // The end of the file counts as a hole, so a last stretch of data ends there. Cutting to
        // size keeps to the length seen at the scan even when the file has grown since.
        const std::uint64_t stop = end < 0 ? size : std::min<std::uint64_t>(static_cast<std::uint64_t>(end), size);
        // The next data begins past the size asked for, so nothing in range is left.
        if (static_cast<std::uint64_t>(begin) >= stop) return true;
        if (!callback(static_cast<std::uint64_t>(begin), stop)) return false;
        position = stop;
    }
    return true;
}

// The room a copy will take, with the holes left out: a file of 1 GB whose only data stretch is
// 4096 bytes long gives 4096.
std::uint64_t DataBytes(int fd, std::uint64_t size) {
    std::uint64_t total = 0;
    ForEachDataExtent(fd, size, [&](std::uint64_t begin, std::uint64_t end) {
        total += end - begin;
        return true;
    });
    return total;
}

// Copies a file to another descriptor, leaving out the test string at each offset; the
// holes stay holes.
bool CopyWithout(int from, int to, std::uint64_t size, const std::vector<std::uint64_t>& offsets) {
    // The offsets must be in ascending order and must not overlap, as FindTestString gives them,
    // or the positions and the final length come out wrong. An empty list makes a plain copy,
    // which is how MoveInfected uses it.
    const std::uint64_t length = Scanner::kTestString.size();
    std::vector<std::uint8_t> buffer(Scanner::kChunkBytes);
    std::size_t next = 0;        // the first offset not wholly before the position
    std::uint64_t removed = 0;   // bytes left out before it
    const bool copied = ForEachDataExtent(from, size, [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t position = begin; position < end;) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), end - position));
            ssize_t n = ::pread(from, buffer.data(), want, static_cast<off_t>(position));
            if (n < 0 && errno == EINTR) continue;
            // Nothing read means that the file is now shorter than size. The stretch ends without
            // an error here, and the callers' later comparison of the sizes notices the change.
            if (n <= 0) return n == 0;
            const std::uint64_t stop = position + static_cast<std::uint64_t>(n);
            // Writes the pieces between the offsets, each moved down by what was left out before
            // it. If the string had 10 bytes and stood at 100, a chunk from 0 to 200 would be
            // written as 0 to 100 in place and 110 to 200 at 100.
            for (std::uint64_t at = position; at < stop;) {
                while (next < offsets.size() && offsets[next] + length <= at) {
                    ++next;
                    removed += length;
                }
                if (next < offsets.size() && offsets[next] <= at) {
                    // A string cut by the end of the chunk is skipped up to that end. next still
                    // points at it, so the following chunk skips the rest.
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
    // Holes are never written, so a copy of a file that ends in one would be too short without
    // ftruncate. The length is the old size less one string for each offset.
    return copied && ::ftruncate(to, static_cast<off_t>(size - length * offsets.size())) == 0;
}

// Goes by the first bytes alone, not by the file's extension. The size is tested before the bytes
// because a short file fills only part of head. The answer serves just the warning in the log and
// does not steer the scan.
const char* CompressedKind(const std::uint8_t* head, std::size_t size) {
    if (size >= 4 && head[0] == 'P' && head[1] == 'K' && head[2] == 3 && head[3] == 4) return "ZIP";
    if (size >= 2 && head[0] == 0x60 && head[1] == 0xEA) return "ARJ";
    if (size >= 5 && head[2] == '-' && head[3] == 'l' && head[4] == 'h') return "LZH";
    if (size >= 2 && head[0] == 0x1F && head[1] == 0x8B) return "gzip";
    return nullptr;
}

// Joining SYS:\PUBLIC and A.EXE gives SYS:\PUBLIC\A.EXE. A directory that is empty or already ends
// in a backslash gets no further one.
std::string JoinDos(const std::string& dir, const std::string& name) {
    return dir.empty() || dir.back() == '\\' ? dir + name : dir + "\\" + name;
}

// Reads errno as it stands, so call it before any other call that might change it.
std::string ErrorText() { return std::strerror(errno); }

// For use after a rename, which on many file systems updates the file's change time. The times are
// therefore left out, and device, inode and size must agree.
bool SameInode(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size;
}

// Whether the name refers to the file as it was scanned.
bool NameRefersTo(int dirFd, const std::string& name, const struct stat& scanned) {
    // A link put in the file's place is looked at as the link itself, not as what it points to. A
    // name that is gone gives false as well.
    struct stat now {};
    return ::fstatat(dirFd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && SameFileUnchanged(now, scanned);
}

std::int64_t RealTimeNs() {
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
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
        return std::max<std::int64_t>(2 * (static_cast<std::int64_t>(tick.tv_sec) * 1000000000 + tick.tv_nsec), 10000000);
    }
    return std::int64_t{2} * 1000000000;  // FAT's two seconds, the coarsest there is
}

ScanMode ModeOf(const JobRecord& job, const struct stat& info) {
    // A small file is scanned whole by QuickScan too.
    return job.QuickScan() != 0 && static_cast<std::uint64_t>(info.st_size) > 2 * Scanner::kQuickBytes ? ScanMode::kQuick
                                                                                                       : ScanMode::kFull;
}

// Counts the blocks open to ordinary users, in units of f_frsize. A failed call gives 0, so
// RemoveTestString then refuses any copy that needs room.
std::uint64_t SpaceAvailable(int dirFd) {
    struct statvfs info {};
    if (::fstatvfs(dirFd, &info) != 0) return 0;
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

}  // namespace

// What one run carries from directory to directory.
struct Scanner::Walk {
    std::string volume;                // "SYS:"
    dev_t rootDevice = 0;              // the volume's root directory
    ino_t rootInode = 0;
    bool hasRoot = false;
    std::vector<std::string> startDir; // the starting path's components
    UniqueFd moveDir;                  // where action 3 puts files
    std::string moveDirText;
    // Device and inode identify the move directory whatever path the walk reaches it by, so
    // EnterDirectory can pass over the files put there.
    dev_t moveDevice = 0;
    ino_t moveInode = 0;
    bool hasMoveDir = false;
    std::mutex moving;                 // one move at a time picks a free name
};

// A directory of the walk with the subdirectories it still has to give.
struct Scanner::Frame {
    SharedDir dir;  // let go of above the directories kept open
    // Kept when dir is let go, so that ReturnToParent can tell whether a directory it opens again
    // is the one the walk came through.
    dev_t device = 0;
    ino_t inode = 0;
    std::vector<std::string> subdirectories;
    // Index of the subdirectory to enter next; once it equals the number of subdirectories, the
    // frame is finished and WalkTree drops it.
    std::size_t next = 0;
};

Scanner::Scanner(const VolumeMap& volumes, JobLog& log, const std::atomic<bool>& stop, ScannerSettings settings)
    : volumes_(volumes),
      log_(log),
      stop_(stop),
      settings_(std::move(settings)),
      ownFiles_(settings_.ownFiles != nullptr ? *settings_.ownFiles : localOwnFiles_) {}

// File mode 0 makes the masks a list of what to leave out, any other mode a list of what to take.
// With one mask that matches A.EXE but not B.TXT, mode 0 takes B.TXT and the others take A.EXE.
// Empty slots don't count as masks.
bool Scanner::FileSelected(const JobRecord& job, std::string_view name) {
    bool any = false, matched = false;
    for (int slot = 1; slot <= JobRecord::kSlots; ++slot) {
        const std::string mask = WireText(job.FileMask(slot));
        if (mask.empty()) continue;
        any = true;
        if (MatchesFileMask(mask, name)) matched = true;
    }
    if (!any) return true;  // no masks: every file
    return job.FileMode() == 0 ? !matched : matched;
}

// below holds the names from the starting directory down, so the patterns are matched relative to
// it. kPassThrough leaves the files of a directory alone but still walks its subdirectories: when
// a pattern leads into A and names A\B, A is passed through and B is taken.
Scanner::DirSelection Scanner::SelectDirectory(const JobRecord& job, const std::vector<std::string>& below) const {
    bool any = false, named = false, leadsInto = false;
    for (int slot = 1; slot <= JobRecord::kSlots; ++slot) {
        const std::string pattern = WireText(job.Directory(slot));
        if (pattern.empty()) continue;
        any = true;
        DirMatch m = MatchDirPattern(pattern, below);
        named = named || m == DirMatch::kNamed;
        leadsInto = leadsInto || m == DirMatch::kLeadsInto;
    }
    if (!any) return DirSelection::kTake;
    // In mode 0 a named directory is left out with everything beneath it, as a skipped frame gets
    // no subdirectories. A pattern that merely leads into this directory has no effect here; the
    // deeper one is judged when the walk reaches it.
    if (job.DirMode() == 0) return named ? DirSelection::kSkip : DirSelection::kTake;
    if (named) return DirSelection::kTake;
    return leadsInto ? DirSelection::kPassThrough : DirSelection::kSkip;
}

// Gives the offsets of the test strings in ascending order. When the stop flag is set it returns
// what it has so far, so a caller must look at the flag before it relies on the list.
std::vector<std::uint64_t> Scanner::FindTestString(int fd, std::uint64_t size, bool quick,
                                                  const std::atomic<bool>* stop) {
    const std::size_t overlap = kTestString.size() - 1;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    // Only a file longer than both ends together is read in two parts, so the parts can't overlap;
    // one of exactly 2 * kQuickBytes is read whole. The pairs are begin and end, not offset and
    // length.
    if (quick && size > 2 * kQuickBytes) {
        ranges = {{0, kQuickBytes}, {size - kQuickBytes, size}};
    } else {
        ranges = {{0, size}};
    }
    std::vector<std::uint64_t> found;
    // A small file needs no full chunk.
    const std::uint64_t largest = quick && size > 2 * kQuickBytes ? kQuickBytes : size;
    // The buffer has room for one chunk after the bytes carried over from the chunk before. An
    // empty file gives a chunk of 0, and the loop below is then never entered.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(kChunkBytes, largest)) + overlap);
    const std::size_t chunk = buffer.size() - overlap;
    for (auto [begin, end] : ranges) {
        // Starts at 0 for each range, so the end of the first part is never joined to the
        // beginning of the second.
        std::size_t carried = 0;  // bytes kept from the chunk before
        std::uint64_t position = begin;  // file offset of buffer[carried]
        while (position < end) {
            if (stop != nullptr && stop->load()) return found;
            std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, end - position));
            ssize_t n = ::pread(fd, buffer.data() + carried, want, static_cast<off_t>(position));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            const std::size_t filled = carried + static_cast<std::size_t>(n);
            // The carried bytes lie before position in the file: with 10 carried and position at
            // 1000, the buffer begins at offset 990.
            const std::uint64_t bufferStart = position - carried;
            std::size_t from = 0;
            while (from + kTestString.size() <= filled) {
                const void* hit = ::memmem(buffer.data() + from, filled - from, kTestString.data(), kTestString.size());
                if (hit == nullptr) break;
                std::size_t at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - buffer.data());
                std::uint64_t offset = bufferStart + at;
                // Keeps the offsets at least one string's length apart, which CopyWithout relies
                // on.
                if (found.empty() || found.back() + kTestString.size() <= offset) found.push_back(offset);
                from = at + kTestString.size();
            }
            position += static_cast<std::uint64_t>(n);
            // One byte less than the string is kept: enough to complete a string cut by the end of
            // the chunk, too little to find a whole one twice. The two areas may overlap, hence
            // memmove.
            carried = std::min(overlap, filled);
            std::memmove(buffer.data(), buffer.data() + filled - carried, carried);
        }
    }
    return found;
}

bool Scanner::Run(const JobRecord& job) {
    {
        std::lock_guard lock(countsMutex_);
        counts_ = {};
    }
    // A reload while the run goes on leaves it on this engine.
    engine_ = settings_.engine != nullptr ? settings_.engine->Current() : nullptr;
    runStartNs_ = RealTimeNs();
    recordInUse_ = settings_.cleanRecord && engine_ && settings_.cleanRecord->Entries() != 0;
    Walk walk;
    WalkEnd end = WalkEnd::kDone;
    if (job.Operation() == JobRecord::kScanPrograms && job.Action() == JobRecord::kMoveFile &&
        !PrepareMoveTarget(job, walk))
        return false;
    const std::string volume = WireText(job.Volume());
    if (volume == "*") {
        for (const auto& [name, host] : volumes_) {
            end = RunOnVolume(job, name, true, walk);
            // The scans of one volume end before the walk turns to the next, whose root
            // they would be checked against.
            files_.Wait();
            if (end != WalkEnd::kDone) break;
        }
    } else {
        end = RunOnVolume(job, NormalVolumeName(volume), false, walk);
    }
    files_.Wait();
    // A scan stopped in the middle of a file is neither counted nor acted on.
    if (end == WalkEnd::kStopped || stop_.load()) {
        log_.Line("Job stopped");
        return false;
    }
    std::int32_t notRead = 0;
    {
        std::lock_guard lock(countsMutex_);
        notRead = counts_.filesNotRead;
    }
    if (end == WalkEnd::kDone && notRead > 0) {
        log_.Line("Not every file was scanned in full: " + std::to_string(notRead) + (notRead == 1 ? " file" : " files") +
                  " the engine could not read");
        return false;
    }
    return end == WalkEnd::kDone;
}

bool Scanner::PrepareMoveTarget(const JobRecord& job, Walk& walk) {
    if (walk.hasMoveDir) return true;
    const std::string movePath = WireText(job.MovePath());
    auto location = ParseDosLocation(movePath);
    std::string error = "not of the form volume:\\directory";
    UniqueFd root, target;
    if (location) root = OpenVolumeRoot(volumes_, location->volume, error);
    // What is moved there is no one else's to read, wherever it came from.
    if (root.Valid()) target = OpenDirectoryBelow(root.Get(), location->components, true, error, 0700);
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

Scanner::WalkEnd Scanner::RunOnVolume(const JobRecord& job, const std::string& volume, bool allVolumes, Walk& walk) {
    std::string error;
    UniqueFd root = OpenVolumeRoot(volumes_, volume, error);
    if (!root.Valid()) {
        log_.Line("Volume " + volume + " can't be scanned: " + error);
        return WalkEnd::kFailed;
    }
    const std::string startPath = WireText(job.StartPath());
    if (!startPath.empty() && (startPath[0] == '/' || startPath.find(':') != std::string::npos)) {
        log_.Line("Starting path " + startPath + " refused: path leaves the volume");
        return WalkEnd::kFailed;
    }
    walk.volume = volume;
    struct stat rootInfo {};
    walk.hasRoot = ::fstat(root.Get(), &rootInfo) == 0;
    walk.rootDevice = rootInfo.st_dev;
    walk.rootInode = rootInfo.st_ino;
    walk.startDir = SplitDosPath(startPath);
    UniqueFd start = OpenDirectoryBelow(root.Get(), walk.startDir, false, error);
    if (!start.Valid()) {
        log_.Line("Starting path " + DosPathText(volume, walk.startDir) + " refused: " + error);
        // With every volume, one that lacks the directory is simply passed over.
        return allVolumes && error == "directory not found" ? WalkEnd::kDone : WalkEnd::kFailed;
    }
    return WalkTree(job, walk, std::make_shared<const UniqueFd>(std::move(start)), {}, false);
}

// Depth first, in name order, without recursion: each directory on the way down is a
// frame holding the names of the subdirectories still to walk.
Scanner::WalkEnd Scanner::WalkTree(const JobRecord& job, Walk& walk, SharedDir start, std::vector<std::string> below,
                                   bool onThread) {
    std::vector<Frame> frames;
    // Only this walk's own names go back up (the frames are its own).
    SharedDir dir = std::move(start);
    WalkEnd end = EnterDirectory(job, walk, dir, below, frames, onThread);
    while (end == WalkEnd::kDone && !frames.empty()) {
        Frame& top = frames.back();
        if (top.next == top.subdirectories.size()) {
            frames.pop_back();
            if (frames.empty()) break;
            dir = ReturnToParent(walk, dir, below, frames);
            continue;
        }
        if (top.subdirectories.size() - top.next >= 2) {
            std::vector<std::string> later(top.subdirectories.begin() + static_cast<std::ptrdiff_t>(
                                                                          top.next + (top.subdirectories.size() - top.next) / 2),
                                           top.subdirectories.end());
            if (HandOffSubdirectories(job, walk, dir, below, later))
                top.subdirectories.resize(top.subdirectories.size() - later.size());
        }
        const std::string name = top.subdirectories[top.next++];
        UniqueFd sub = OpenSubdirectory(walk, dir->Get(), below, name);
        if (!sub.Valid()) continue;
        below.push_back(name);
        dir = std::make_shared<const UniqueFd>(std::move(sub));
        end = EnterDirectory(job, walk, dir, below, frames, onThread);
    }
    return end;
}

UniqueFd Scanner::OpenSubdirectory(Walk& walk, int dirFd, const std::vector<std::string>& below, const std::string& name) {
    std::vector<std::string> path = walk.startDir;
    path.insert(path.end(), below.begin(), below.end());
    path.push_back(name);
    if (path.size() > kMaxDepth) {
        log_.Line("Directory deeper than " + std::to_string(kMaxDepth) + " levels not entered: " + DosPathText(walk.volume, path));
        return {};
    }
    UniqueFd sub(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!sub.Valid()) {
        log_.Line(DosPathText(walk.volume, path) + "  can't be opened: " + ErrorText());
        return {};
    }
    if (!InsideVolume(sub.Get(), walk)) {
        log_.Line(DosPathText(walk.volume, path) + "  moved out of the volume during the scan: not scanned");
        return {};
    }
    return sub;
}

// At most one walk a scanning thread, each with its few open directories (and the one
// directory it was handed names of), and only for a scan: marking and checking integrity
// data walk in one line.
bool Scanner::HandOffSubdirectories(const JobRecord& job, Walk& walk, const SharedDir& dir,
                                    const std::vector<std::string>& below, std::vector<std::string>& names) {
    if (!settings_.threads || job.Operation() != JobRecord::kScanPrograms) return false;
    if (walkers_.fetch_add(1) >= settings_.threads->Started()) {
        --walkers_;
        return false;
    }
    ScanThreads::Task task = [this, &job, &walk, dir, below, names] {
        for (const std::string& name : names) {
            if (stop_.load()) break;
            UniqueFd sub = OpenSubdirectory(walk, dir->Get(), below, name);
            if (!sub.Valid()) continue;
            std::vector<std::string> path = below;
            path.push_back(name);
            WalkTree(job, walk, std::make_shared<const UniqueFd>(std::move(sub)), std::move(path), true);
        }
        --walkers_;
    };
    if (settings_.threads->TryRun(files_, task)) return true;
    --walkers_;
    return false;
}

// Back from the directory just walked to the frame now on top, whose descriptor may have
// been let go: found again through "..", or by name from the nearest open ancestor, and
// taken only when it is the directory the walk came down through. A directory moved away
// meanwhile ends the walk of it, and its frame goes.
Scanner::SharedDir Scanner::ReturnToParent(Walk& walk, const SharedDir& dir, std::vector<std::string>& below,
                                           std::vector<Frame>& frames) {
    // The caller has already dropped the finished frame, so with its name gone as well below names
    // the parent again.
    below.pop_back();
    Frame& parent = frames.back();
    // A descriptor opened again further down is returned but not stored in the frame, so the
    // frames hold no more of them open on the way up than on the way down.
    if (parent.dir) return parent.dir;
    UniqueFd up(::openat(dir->Get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat info {};
    if (up.Valid() && ::fstat(up.Get(), &info) == 0 && info.st_dev == parent.device && info.st_ino == parent.inode)
        return std::make_shared<const UniqueFd>(std::move(up));
    // From the nearest ancestor still open, down by the names walked.
    std::size_t open = frames.size() - 1;
    while (open > 0 && !frames[open].dir) --open;
    std::string error;
    // The open frame lies frames.size() - 1 - open levels above the parent, and that many names
    // from the end of below lead back down. With 20 frames of which only index 0 is open, these
    // are the last 19 names.
    std::vector<std::string> names(below.end() - static_cast<std::ptrdiff_t>(frames.size() - 1 - open), below.end());
    UniqueFd again = frames[open].dir ? OpenDirectoryBelow(frames[open].dir->Get(), names, false, error) : UniqueFd();
    if (again.Valid() && ::fstat(again.Get(), &info) == 0 && info.st_dev == parent.device &&
        info.st_ino == parent.inode)
        return std::make_shared<const UniqueFd>(std::move(again));
    std::vector<std::string> path = walk.startDir;
    path.insert(path.end(), below.begin(), below.end());
    log_.Line(DosPathText(walk.volume, path) + "  moved during the scan: the rest of it is not scanned");
    // The frame gives nothing more and goes next.
    parent.next = parent.subdirectories.size();
    // This is still the child's descriptor. Nothing is opened through it for the finished frame,
    // and the next way up compares device and inode again before it trusts what it finds.
    return dir;
}

Scanner::WalkEnd Scanner::EnterDirectory(const JobRecord& job, Walk& walk, const SharedDir& dir,
                                         const std::vector<std::string>& below, std::vector<Frame>& frames,
                                         bool onThread) {
    if (stop_.load()) return WalkEnd::kStopped;
    Frame frame;
    struct stat self {};
    ::fstat(dir->Get(), &self);
    frame.device = self.st_dev;
    frame.inode = self.st_ino;
    // The starting directory stays open, so a directory can always be found again.
    if (frames.size() > kOpenAncestors) frames[frames.size() - kOpenAncestors].dir.reset();
    frame.dir = dir;
    const bool isMoveDir = walk.hasMoveDir && self.st_dev == walk.moveDevice && self.st_ino == walk.moveInode;
    const DirSelection selection = isMoveDir ? DirSelection::kSkip : SelectDirectory(job, below);
    if (selection == DirSelection::kSkip) {  // the quarantine directory itself is not scanned either
        frames.push_back(std::move(frame));
        return WalkEnd::kDone;
    }

    std::vector<std::string> path = walk.startDir;
    path.insert(path.end(), below.begin(), below.end());
    const std::string dosDir = DosPathText(walk.volume, path);
    const std::vector<DirectoryEntry> entries = ListDirectory(dir->Get()).value_or(std::vector<DirectoryEntry>{});

    if (selection == DirSelection::kTake) {
        // The integrity data is the integrity operations' own file, never one they mark
        // or check; a scan takes it as any file.
        const bool integrity = job.Operation() != JobRecord::kScanPrograms;
        std::vector<std::string> files;
        for (const DirectoryEntry& e : entries)
            if (e.isFile && !(integrity && e.name == IntegrityData::kFileName) && FileSelected(job, e.name))
                files.push_back(e.name);
        switch (job.Operation()) {
            case JobRecord::kDeleteIntegrity: {
                bool had = ::faccessat(dir->Get(), std::string(IntegrityData::kFileName).c_str(), F_OK,
                                       AT_SYMLINK_NOFOLLOW) == 0;
                if (!IntegrityData::Remove(dir->Get())) log_.Line(dosDir + "  integrity data can't be deleted: " + ErrorText());
                else if (had) log_.Line(dosDir + "  integrity data deleted");
                break;
            }
            case JobRecord::kCheckIntegrity:
                CheckDirectory(dir->Get(), files, dosDir);
                break;
            case JobRecord::kMarkIntegrity:
                MarkDirectory(dir->Get(), files, dosDir);
                break;
            default: {
                // With verdicts in the record, the files of a directory are looked up a chunk
                // at a time: by a scanning thread that walks (it is one of many), else handed
                // to one; those whose verdicts stand are counted and logged, the others
                // handed on one by one (or scanned here when the queue is full).
                const bool recorded = recordInUse_;
                for (std::size_t from = 0; from < files.size(); from += recorded ? kRecordChunk : 1) {
                    if (stop_.load()) return WalkEnd::kStopped;
                    if (!recorded) {
                        const std::string& name = files[from];
                        Dispatch(files_, [this, &job, &walk, dir, name, dosPath = JoinDos(dosDir, name)] {
                            ProcessFile(job, walk, dir->Get(), name, dosPath);
                        }, onThread);
                        continue;
                    }
                    std::vector<std::string> chunk(files.begin() + static_cast<std::ptrdiff_t>(from),
                                                   files.begin() + static_cast<std::ptrdiff_t>(
                                                                       std::min(files.size(), from + kRecordChunk)));
                    auto lookUp = [this, &job, &walk, dir, dosDir, chunk = std::move(chunk), device = self.st_dev] {
                        TakeRecordedVerdicts(job, walk, dir, device, dosDir, chunk);
                    };
                    if (onThread) lookUp();
                    else Dispatch(files_, std::move(lookUp));
                }
                break;
            }
        }
        if (stop_.load()) return WalkEnd::kStopped;
    }
    for (const DirectoryEntry& e : entries)
        if (e.isDirectory) frame.subdirectories.push_back(e.name);
    frames.push_back(std::move(frame));
    return WalkEnd::kDone;
}

void Scanner::Dispatch(ScanThreads::Batch& batch, ScanThreads::Task task, bool onThread) {
    if (settings_.threads == nullptr) task();
    else if (onThread) settings_.threads->RunOrDo(batch, std::move(task));
    else settings_.threads->Run(batch, std::move(task));
}

void Scanner::AddCounts(std::int32_t scanned, std::int32_t found, std::int32_t left, std::int32_t notRead) {
    std::lock_guard lock(countsMutex_);
    counts_.filesScanned += scanned;
    counts_.virusesFound += found;
    counts_.filesLeft += left;
    counts_.filesNotRead += notRead;
}

bool Scanner::InsideVolume(int dirFd, const Walk& walk) {
    if (!walk.hasRoot) return false;
    struct stat info {};
    if (::fstat(dirFd, &info) != 0) return false;
    // Up through "..", one more each look ("..", "../.." ...: one call a level, nothing
    // opened), no further than the deepest directory a walk enters.
    std::string up;
    for (std::size_t level = 0; level <= kMaxDepth + 1; ++level) {
        if (info.st_dev == walk.rootDevice && info.st_ino == walk.rootInode) return true;
        up += up.empty() ? ".." : "/..";
        struct stat above {};
        if (::fstatat(dirFd, up.c_str(), &above, AT_SYMLINK_NOFOLLOW) != 0) return false;
        if (above.st_dev == info.st_dev && above.st_ino == info.st_ino) return false;  // the host's root
        info = above;
    }
    return false;
}

void Scanner::ScanFile(const JobRecord& job, int dirFd, const std::string& name, const std::string& dosPath) {
    if (!FileSelected(job, name)) return;
    Walk walk;
    std::string error;
    const UniqueFd root = OpenVolumeRoot(volumes_, dosPath.substr(0, dosPath.find(':') + 1), error);
    struct stat rootInfo {};
    walk.hasRoot = root.Valid() && ::fstat(root.Get(), &rootInfo) == 0;
    walk.rootDevice = rootInfo.st_dev;
    walk.rootInode = rootInfo.st_ino;
    if (job.Action() == JobRecord::kMoveFile && !PrepareMoveTarget(job, walk)) return;
    engine_ = settings_.engine != nullptr ? settings_.engine->Current() : nullptr;
    runStartNs_ = RealTimeNs();
    ProcessFile(job, walk, dirFd, name, dosPath);
}

UniqueFd Scanner::OpenToRead(int dirFd, const std::string& name, const std::string& dosPath, struct stat& info,
                             bool keepAccessTime) {
    std::string error;
    UniqueFd fd = OpenRegularFile(dirFd, name, keepAccessTime ? O_RDONLY | O_NOATIME : O_RDONLY, info, error);
    if (fd.Valid() || error == kNoSuchFile) return fd;
    log_.Line(dosPath + (error == kNotRegularFile ? "  skipped: " : "  can't be read: ") + error);
    return fd;
}

void Scanner::ProcessFile(const JobRecord& job, Walk& walk, int dirFd, const std::string& name,
                          const std::string& dosPath) {
    if (stop_.load()) return;
    if (!engine_) {
        log_.Line(dosPath + "  can't be scanned: no signatures are loaded");
        return;
    }
    struct stat scanned {};
    // Read without touching the access time where this user may (the file's owner): then
    // there is nothing to put back, and the change time stays the file's own.
    UniqueFd fd = OpenToRead(dirFd, name, dosPath, scanned, job.RestoreAccessDate() != 0);
    if (!fd.Valid() || log_.Holds(scanned) || ownFiles_.IsTemporary(scanned)) return;
    const char* compressedKind = nullptr;
    if (job.WarnCompressed() || settings_.cleanRecord) {
        std::uint8_t head[5] = {};
        ssize_t n = ::pread(fd.Get(), head, sizeof head, 0);
        compressedKind = n > 0 ? CompressedKind(head, static_cast<std::size_t>(n)) : nullptr;
        if (compressedKind && job.WarnCompressed()) log_.Line(dosPath + "  warning: compressed file (" + compressedKind + ")");
    }
    const std::uint64_t size = static_cast<std::uint64_t>(scanned.st_size);
    const bool quick = job.QuickScan() != 0;
    ScanResult result;
    if (quick && size > 2 * kQuickBytes) {
        const ByteRange ends[] = {{0, kQuickBytes}, {size - kQuickBytes, kQuickBytes}};
        result = engine_->ScanRanges(fd.Get(), ends, &stop_);
    } else {
        result = engine_->ScanDescriptor(fd.Get(), &stop_);
    }
    // A file only partly read is neither counted nor acted on.
    if (result.verdict == Verdict::kStopped || stop_.load()) return;
    // What the engine could not read in full is not fully scanned, and the run not done.
    const bool notRead = result.verdict == Verdict::kError;
    if (notRead || result.verdict == Verdict::kNotFullyScanned)
        log_.Line(dosPath + "  not fully scanned: " + result.name);
    const bool infected = result.verdict == Verdict::kInfected;
    if (settings_.afterScan) settings_.afterScan(dosPath);

    bool stillThere = true;
    std::int32_t left = 0;
    // The walk came into the file's directory inside the volume; an action checks that
    // it is there still, so a directory moved out meanwhile is left alone.
    const bool acts = job.Action() == JobRecord::kRemoveVirus || job.Action() == JobRecord::kEraseFile ||
                      job.Action() == JobRecord::kMoveFile;
    if (infected && acts && !InsideVolume(dirFd, walk)) {
        log_.Line(dosPath + "  infected with " + result.name +
                  " - its directory was moved out of the volume during the scan, left in place");
        AddCounts(1, 1, 1);
        return;
    }
    if (infected) {
        const std::string finding = dosPath + "  infected with " + result.name;
        log_.Found(dosPath, result.name);
        std::string error, done, failed;
        Outcome outcome = Outcome::kFailed;
        bool acted = true;
        switch (job.Action()) {
            case JobRecord::kRemoveVirus: {
                // The test string is the one find that can be taken out of a file; the
                // engine cleans nothing.
                const std::vector<std::uint64_t> offsets = FindTestString(fd.Get(), size, quick, &stop_);
                if (stop_.load()) return;
                done = " - removed";
                // Only from the file itself: the bytes of an archive are those of its
                // members, even where the string stands in it as it is (a tar, a stored zip).
                if (offsets.empty() || !MayTakeBytesOut(result.type)) {
                    failed = " - not removed (only the test string can be taken out of a file), left in place";
                } else {
                    outcome = RemoveTestString(dirFd, name, fd.Get(), scanned, offsets, error);
                    failed = " - can't be removed: ";
                }
                break;
            }
            case JobRecord::kEraseFile:
                outcome = EraseScanned(dirFd, name, scanned, error);
                done = " - erased";
                failed = " - can't be erased: ";
                break;
            case JobRecord::kMoveFile: {
                std::string movedTo;
                outcome = MoveInfected(dirFd, name, fd.Get(), scanned, walk, movedTo, error);
                done = " - moved to " + movedTo;
                failed = " - can't be moved: ";
                break;
            }
            default:
                acted = false;
                break;
        }
        if (acted && outcome == Outcome::kDone) {
            // A cleaned file is a new one that already has the old times.
            stillThere = false;
            log_.Line(finding + done);
        } else {
            left = 1;
            if (!acted)
                log_.Line(finding + " - left in place");
            else if (outcome == Outcome::kChanged)
                log_.Line(finding + " - changed during the scan, left in place");
            else
                log_.Line(finding + failed + error);
        }
    }
    AddCounts(1, infected ? 1 : 0, left, notRead ? 1 : 0);
    if (stillThere && job.RestoreAccessDate()) {
        // Put back only when the read moved it (not with O_NOATIME, relatime or noatime).
        struct stat now {};
        if (::fstat(fd.Get(), &now) != 0 || now.st_atim.tv_sec != scanned.st_atim.tv_sec ||
            now.st_atim.tv_nsec != scanned.st_atim.tv_nsec) {
            const timespec times[2] = {scanned.st_atim, {0, UTIME_OMIT}};
            ::futimens(fd.Get(), times);
        }
    }
    if (stillThere && !infected) RecordVerdict(job, fd.Get(), scanned, result, compressedKind, dosPath);
}

void Scanner::TakeRecordedVerdicts(const JobRecord& job, Walk& walk, const SharedDir& dir, dev_t dirDevice,
                                   const std::string& dosDir, const std::vector<std::string>& names) {
    // What holds for the whole directory is looked at once: its file system, the log.
    const bool usable = settings_.cleanRecord && engine_ && RecordGranularity(dir->Get(), dirDevice);
    const auto logFile = log_.Identity();
    std::vector<std::string> paths;
    std::vector<CleanRecord::Query> queries;
    std::vector<const std::string*> toScan;
    paths.reserve(names.size());  // the queries point into it: it never grows
    queries.reserve(names.size());
    for (const std::string& name : names) {
        struct stat info {};
        // A file on another file system than its directory (a mount over it) is scanned.
        const bool candidate = usable && ::fstatat(dir->Get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                               S_ISREG(info.st_mode) && info.st_dev == dirDevice &&
                               !(logFile && logFile->first == info.st_dev && logFile->second == info.st_ino);
        paths.push_back(JoinDos(dosDir, name));
        if (candidate) queries.push_back({&paths.back(), ModeOf(job, info), FileIdentity::Of(info)});
        else toScan.push_back(&name);
    }
    std::int32_t taken = 0;
    std::vector<std::string> lines;
    if (!queries.empty()) {
        const auto verdicts = settings_.cleanRecord->Lookup(queries, engine_->Generation());
        for (std::size_t i = 0; i < queries.size(); ++i) {
            const auto& recorded = verdicts[i];
            const std::string& dosPath = *queries[i].path;
            if (!recorded) {
                toScan.push_back(&names[static_cast<std::size_t>(queries[i].path - paths.data())]);
                continue;
            }
            // What its scan would say.
            if (job.WarnCompressed() && !recorded->compressedKind.empty())
                lines.push_back(dosPath + "  warning: compressed file (" + recorded->compressedKind + ")");
            if (recorded->notFullyScanned) lines.push_back(dosPath + "  not fully scanned: " + recorded->name);
            ++taken;
        }
    }
    log_.Lines(lines);
    AddCounts(taken, 0, 0);
    for (const std::string* name : toScan) {
        if (stop_.load()) return;
        ScanThreads::Task scan = [this, &job, &walk, dir, name = *name, dosPath = JoinDos(dosDir, *name)] {
            ProcessFile(job, walk, dir->Get(), name, dosPath);
        };
        if (settings_.threads) settings_.threads->RunOrDo(files_, std::move(scan));
        else scan();
    }
}

void Scanner::RecordVerdict(const JobRecord& job, int fd, const struct stat& opened, const ScanResult& result,
                            const char* compressedKind, const std::string& dosPath) {
    if (!settings_.cleanRecord || !engine_ || (result.verdict != Verdict::kClean && result.verdict != Verdict::kNotFullyScanned))
        return;
    // The file as it is now, after its access time was put back, is the file as it was
    // opened: nothing changed it during the scan.
    struct stat now {};
    if (::fstat(fd, &now) != 0 || !(FileIdentity::Of(now) == FileIdentity::Of(opened))) return;
    const auto granularity = RecordGranularity(fd, now.st_dev);
    if (!granularity) return;
    // Times not older than the run's start by the granularity could be those of a change
    // after the scan within the same tick.
    const auto ns = [](const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; };
    const std::int64_t before = runStartNs_ - *granularity;
    if (ns(now.st_mtim) >= before || ns(now.st_ctim) >= before) return;
    settings_.cleanRecord->Record(dosPath, ModeOf(job, now), FileIdentity::Of(now), engine_->Generation(),
                                  {result.verdict == Verdict::kNotFullyScanned, result.name,
                                   compressedKind ? compressedKind : ""});
}

std::optional<std::int64_t> Scanner::RecordGranularity(int fd, dev_t device) {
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

bool Scanner::StillThere(const VolumeMap& volumes, const std::string& dosPath, const FileIdentity& identity) {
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

// Gives names such as .QMSCAN.4711.0 for process 4711. The name may still be taken, so the callers
// create or rename without replacing and then try the next number.
std::string Scanner::TemporaryName() {
    return std::string(kTemporaryPrefix) + std::to_string(::getpid()) + "." + std::to_string(temporaryCounter_++);
}

Scanner::Outcome Scanner::RemoveTestString(int dirFd, const std::string& name, int fd, const struct stat& scanned,
                                           const std::vector<std::uint64_t>& offsets, std::string& error) {
    if (!NameRefersTo(dirFd, name, scanned)) return Outcome::kChanged;
    const std::uint64_t size = static_cast<std::uint64_t>(scanned.st_size);
    const std::uint64_t needed = DataBytes(fd, size);
    const std::uint64_t available = settings_.spaceAvailable ? settings_.spaceAvailable(dirFd) : SpaceAvailable(dirFd);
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
    bool ok = CopyWithout(fd, to.Get(), size, offsets);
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
                if (whenWritten_) whenWritten_(dirFd, name);
                return Outcome::kDone;
            } else {
                error = ErrorText();
            }
        }
    }
    ::unlinkat(dirFd, temporary.c_str(), 0);
    if (outcome == Outcome::kDone && whenWritten_) whenWritten_(dirFd, name);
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
        // The name has gone, which the callers report as a change during the scan and not as an
        // error.
        if (failure == ENOENT) return TakeResult::kNotIt;
        error = std::strerror(failure);
        return TakeResult::kFailed;
    }
    // Looked at after the rename, not before: a file swapped in just ahead of the rename would
    // slip past an earlier check, but here it shows up under the new name.
    struct stat taken {};
    if (::fstatat(toDir, toName.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0 && SameInode(taken, scanned))
        return TakeResult::kTaken;
    if (::renameat2(toDir, toName.c_str(), fromDir, name.c_str(), RENAME_NOREPLACE) != 0) {
        // A new file took the name in that instant: the other one stays where it went.
        error = "another file took its place, and the file that had been there is kept as " + toName;
        // failure is still 0 here, so the callers neither try another name nor fall back to a
        // plain rename.
        return TakeResult::kFailed;
    }
    return TakeResult::kNotIt;
}

}  // namespace

bool Scanner::KeepAttributes(int from, int to, const struct stat& scanned, std::string& error) {
    const auto failed = [&](const std::string& what) {
        error = "the cleaned copy can't keep the file's " + what + " (" + ErrorText() + ")";
        return false;
    };
    // First the owner: a change of owner drops the set-user-ID bits and file capabilities,
    // which the mode and the attributes then give back.
    const int owned = settings_.changeOwner ? settings_.changeOwner(to, scanned.st_uid, scanned.st_gid)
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

Scanner::Outcome Scanner::EraseScanned(int dirFd, const std::string& name, const struct stat& scanned,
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

Scanner::Outcome Scanner::MoveInfected(int dirFd, const std::string& name, int fd, const struct stat& scanned,
                                       Walk& walk, std::string& movedTo, std::string& error) {
    if (!walk.hasMoveDir) {
        error = "no move path";
        return Outcome::kFailed;
    }
    if (!NameRefersTo(dirFd, name, scanned)) return Outcome::kChanged;
    // Held from the choice of the name until the move is done, a copy included, so two threads of
    // one run can't pick the same name. Another job has its own lock, which is why a taken name is
    // still tried again below.
    std::lock_guard lock(walk.moving);
    const int target = walk.moveDir.Get();
    for (int attempt = 0; attempt < 10; ++attempt) {
        std::string targetName = UpperDos(name);
        if (FindEntry(target, targetName)) {
            // With VIRUS.EXE taken, VIRUS.000 is tried, then VIRUS.001, up to VIRUS.999. A name
            // without a dot keeps all of itself: README becomes README.000.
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
                return Outcome::kFailed;
            }
        }
        movedTo = JoinDos(walk.moveDirText, targetName);
        int failure = 0;
        switch (TakeScannedFile(dirFd, name, target, targetName, scanned, error, failure)) {
            case TakeResult::kTaken:
                if (whenWritten_) whenWritten_(target, targetName);
                return Outcome::kDone;
            case TakeResult::kNotIt:
                return Outcome::kChanged;
            case TakeResult::kFailed:
                break;
        }
        if (failure == EEXIST) continue;  // another job moved a file of that name meanwhile
        // Both checks stand in for what the rename could not do in one step: that the file is
        // still the scanned one and that the new name is free.
        if (failure == EINVAL && NameRefersTo(dirFd, name, scanned) && !FindEntry(target, targetName)) {
            // A file system that can't rename without replacing: move right after the check.
            if (::renameat(dirFd, name.c_str(), target, targetName.c_str()) == 0) {
                if (whenWritten_) whenWritten_(target, targetName);
                return Outcome::kDone;
            }
            error = ErrorText();
            return Outcome::kFailed;
        }
        if (failure != EXDEV) return Outcome::kFailed;
        // Another file system: copy what was scanned, then erase it.
        UniqueFd to(::openat(target, targetName.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
        // Another job took the name since it was found free, so the choice starts over.
        if (!to.Valid() && errno == EEXIST) continue;
        // The empty list makes this a plain copy, read from the descriptor that was scanned. It
        // must be on the disk before the original is erased, or a crash could lose both.
        if (!to.Valid() || !CopyWithout(fd, to.Get(), static_cast<std::uint64_t>(scanned.st_size), {}) ||
            ::fsync(to.Get()) != 0) {
            error = ErrorText();
            if (to.Valid()) ::unlinkat(target, targetName.c_str(), 0);
            return Outcome::kFailed;
        }
        const Outcome erased = EraseScanned(dirFd, name, scanned, error);
        // When the original could not be erased or had changed, the copy goes again, so the file
        // does not end up in both places.
        if (erased != Outcome::kDone) ::unlinkat(target, targetName.c_str(), 0);
        else if (whenWritten_) whenWritten_(target, targetName);
        return erased;
    }
    error = "no free name in " + walk.moveDirText;
    return Outcome::kFailed;
}

std::optional<IntegrityEntry> Scanner::MeasureFile(int dirFd, const std::string& name, const std::string& dosPath) {
    struct stat info {};
    UniqueFd fd = OpenToRead(dirFd, name, dosPath, info);
    if (!fd.Valid() || log_.Holds(info) || ownFiles_.IsTemporary(info)) return std::nullopt;
    auto entry = IntegrityData::Measure(fd.Get(), info, name);
    if (!entry) {
        log_.Line(dosPath + "  can't be read: " + ErrorText());
        return std::nullopt;
    }
    AddCounts(1, 0, 0);
    return entry;
}

void Scanner::MarkDirectory(int dirFd, const std::vector<std::string>& names, const std::string& dosDir) {
    std::vector<std::optional<IntegrityEntry>> measured(names.size());
    {
        ScanThreads::Batch batch;
        for (std::size_t i = 0; i < names.size() && !stop_.load(); ++i)
            Dispatch(batch, [&, i] { measured[i] = MeasureFile(dirFd, names[i], JoinDos(dosDir, names[i])); });
        batch.Wait();
    }
    if (stop_.load()) return;
    std::vector<IntegrityEntry> entries;
    for (auto& entry : measured)
        if (entry) entries.push_back(std::move(*entry));
    if (entries.empty()) {
        IntegrityData::Remove(dirFd);
        return;
    }
    std::string error;
    if (!IntegrityData::Write(dirFd, entries, error, &ownFiles_))
        log_.Line(dosDir + "  integrity data can't be written: " + error);
    else if (whenWritten_)
        whenWritten_(dirFd, std::string(IntegrityData::kFileName));
}

void Scanner::CheckDirectory(int dirFd, const std::vector<std::string>& names, const std::string& dosDir) {
    auto recorded = IntegrityData::Read(dirFd);
    if (!recorded) {
        if (!names.empty()) log_.Line(dosDir + "  no integrity data");
        return;
    }
    // The tasks only read recorded and refer to locals of this method, so the batch is waited for
    // below before those are used up.
    ScanThreads::Batch batch;
    for (const std::string& name : names) {
        if (stop_.load()) break;
        Dispatch(batch, [&, name] {
            const std::string dosPath = JoinDos(dosDir, name);
            auto now = MeasureFile(dirFd, name, dosPath);
            // MeasureFile has logged what needed it; a file that can't be measured counts neither
            // as changed nor as new.
            if (!now) return;
            auto it = std::find_if(recorded->begin(), recorded->end(),
                                   [&](const IntegrityEntry& e) { return e.name == name; });
            if (it == recorded->end()) {
                log_.Line(dosPath + "  new since marked");
            } else if (!(*it == *now)) {
                // A changed program is what a virus leaves behind: it counts as one.
                AddCounts(0, 1, 1);
                log_.Line(dosPath + "  changed since marked");
            }
        });
    }
    batch.Wait();
    // names has only the files that the masks select. A recorded file that is not among them is
    // therefore looked for on the disk before it is called missing.
    std::set<std::string> present(names.begin(), names.end());
    for (const IntegrityEntry& e : *recorded)
        if (!present.count(e.name) && ::faccessat(dirFd, e.name.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) != 0)
            log_.Line(JoinDos(dosDir, e.name) + "  missing since marked");
}

}  // namespace qm::server
