#include "server/scan/scanner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "server/scan/directorylist.h"
#include "server/scan/regularfile.h"
#include "server/scan/wildcard.h"

namespace qm::server {

namespace {

// Directories a walk keeps open above the one it is in; higher ones are found again
// through "..".
constexpr std::size_t kOpenAncestors = 16;
// The files of a directory whose recorded verdicts one scanning thread looks up at a time.
constexpr std::size_t kRecordChunk = 128;

const char* CompressedKind(const std::uint8_t* head, std::size_t size) {
    if (size >= 4 && head[0] == 'P' && head[1] == 'K' && head[2] == 3 && head[3] == 4) return "ZIP";
    if (size >= 2 && head[0] == 0x60 && head[1] == 0xEA) return "ARJ";
    if (size >= 5 && head[2] == '-' && head[3] == 'l' && head[4] == 'h') return "LZH";
    if (size >= 2 && head[0] == 0x1F && head[1] == 0x8B) return "gzip";
    return nullptr;
}

std::string ErrorText() { return std::strerror(errno); }

ScanMode ModeOf(const JobRecord& job, const struct stat& info) {
    // A small file is scanned whole by QuickScan too.
    return job.QuickScan() != 0 && static_cast<std::uint64_t>(info.st_size) > 2 * Scanner::kQuickBytes ? ScanMode::kQuick
                                                                                                       : ScanMode::kFull;
}

}  // namespace

// What one run carries from directory to directory.
struct Scanner::Walk {
    std::string volume;                // "SYS:"
    dev_t rootDevice = 0;              // the volume's root directory
    ino_t rootInode = 0;
    bool hasRoot = false;
    std::vector<std::string> startDir; // the starting path's components
    MoveTarget move;                   // where action 3 puts files, once the run opened it
};

// A directory of the walk with the subdirectories it still has to give.
struct Scanner::Frame {
    SharedDir dir;  // let go of above the directories kept open
    dev_t device = 0;
    ino_t inode = 0;
    std::vector<std::string> subdirectories;
    std::size_t next = 0;
};

Scanner::Scanner(const VolumeMap& volumes, JobLog& log, const std::atomic<bool>& stop, ScannerSettings settings)
    : volumes_(volumes),
      log_(log),
      stop_(stop),
      settings_(std::move(settings)),
      ownFiles_(settings_.ownFiles != nullptr ? *settings_.ownFiles : localOwnFiles_),
      actions_(ownFiles_, settings_.actions, whenWritten_),
      integrity_(log_, ownFiles_, stop_, settings_.threads, whenWritten_,
                 [this](std::int32_t scanned, std::int32_t found, std::int32_t left) { AddCounts(scanned, found, left); }) {}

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
    {
        std::lock_guard lock(countsMutex_);
        counts_ = {};
    }
    // A reload while the run goes on leaves it on this engine.
    engine_ = settings_.engine != nullptr ? settings_.engine->Current() : nullptr;
    recordRules_.StartRun();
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
    if (walk.move.dir.Valid()) return true;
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
    walk.move.dir = std::move(target);
    walk.move.text = DosPathText(location->volume, location->components);
    walk.move.device = info.st_dev;
    walk.move.inode = info.st_ino;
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
    below.pop_back();
    Frame& parent = frames.back();
    if (parent.dir) return parent.dir;
    UniqueFd up(::openat(dir->Get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat info {};
    if (up.Valid() && ::fstat(up.Get(), &info) == 0 && info.st_dev == parent.device && info.st_ino == parent.inode)
        return std::make_shared<const UniqueFd>(std::move(up));
    // From the nearest ancestor still open, down by the names walked.
    std::size_t open = frames.size() - 1;
    while (open > 0 && !frames[open].dir) --open;
    std::string error;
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
    const bool isMoveDir = walk.move.dir.Valid() && self.st_dev == walk.move.device && self.st_ino == walk.move.inode;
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
        // Any other operation is a scan.
        if (!integrity || !integrity_.OnDirectory(job.Operation(), dir->Get(), files, dosDir)) {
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
    recordRules_.StartRun();
    ProcessFile(job, walk, dirFd, name, dosPath);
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
    UniqueFd fd = OpenToRead(log_, dirFd, name, dosPath, scanned, job.RestoreAccessDate() != 0);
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
        log_.Found(dosPath, result.name);
        std::string lineEnd;
        const ActionEnd end = Act(job, walk, dirFd, name, fd.Get(), scanned, result, lineEnd);
        if (end == ActionEnd::kStopped) return;
        // A cleaned file is a new one that already has the old times.
        stillThere = end == ActionEnd::kLeft;
        left = stillThere ? 1 : 0;
        log_.Line(dosPath + "  infected with " + result.name + lineEnd);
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

Scanner::ActionEnd Scanner::Act(const JobRecord& job, Walk& walk, int dirFd, const std::string& name, int fd,
                                const struct stat& scanned, const ScanResult& result, std::string& lineEnd) {
    std::string error, done, failed;
    FileActions::Outcome outcome = FileActions::Outcome::kFailed;
    switch (job.Action()) {
        case JobRecord::kRemoveVirus: {
            // The test string is the one find that can be taken out of a file; the engine
            // cleans nothing.
            const std::vector<std::uint64_t> offsets =
                FindTestString(fd, static_cast<std::uint64_t>(scanned.st_size), job.QuickScan() != 0, &stop_);
            if (stop_.load()) return ActionEnd::kStopped;
            // Only from the file itself: the bytes of an archive are those of its members,
            // even where the string stands in it as it is (a tar, a stored zip).
            if (offsets.empty() || !MayTakeBytesOut(result.type)) {
                lineEnd = " - not removed (only the test string can be taken out of a file), left in place";
                return ActionEnd::kLeft;
            }
            outcome = actions_.TakeBytesOut(dirFd, name, fd, scanned, offsets, kTestString.size(), error);
            done = " - removed";
            failed = " - can't be removed: ";
            break;
        }
        case JobRecord::kEraseFile:
            outcome = actions_.Erase(dirFd, name, scanned, error);
            done = " - erased";
            failed = " - can't be erased: ";
            break;
        case JobRecord::kMoveFile: {
            std::string movedTo;
            outcome = actions_.Move(dirFd, name, fd, scanned, walk.move, movedTo, error);
            done = " - moved to " + movedTo;
            failed = " - can't be moved: ";
            break;
        }
        default:
            lineEnd = " - left in place";
            return ActionEnd::kLeft;
    }
    switch (outcome) {
        case FileActions::Outcome::kDone:
            lineEnd = done;
            return ActionEnd::kDone;
        case FileActions::Outcome::kChanged:
            lineEnd = " - changed during the scan, left in place";
            return ActionEnd::kLeft;
        case FileActions::Outcome::kFailed:
            break;
    }
    lineEnd = failed + error;
    return ActionEnd::kLeft;
}

void Scanner::TakeRecordedVerdicts(const JobRecord& job, Walk& walk, const SharedDir& dir, dev_t dirDevice,
                                   const std::string& dosDir, const std::vector<std::string>& names) {
    // What holds for the whole directory is looked at once: its file system, the log.
    const bool usable = settings_.cleanRecord && engine_ && recordRules_.UsableOn(dir->Get(), dirDevice);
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
    struct stat now {};
    if (!recordRules_.MayRecord(fd, opened, now)) return;
    settings_.cleanRecord->Record(dosPath, ModeOf(job, now), FileIdentity::Of(now), engine_->Generation(),
                                  {result.verdict == Verdict::kNotFullyScanned, result.name,
                                   compressedKind ? compressedKind : ""});
}

}  // namespace qm::server
