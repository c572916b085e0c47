#pragma once
// The actions on an infected file that a scan found: bytes taken out of it, the file
// erased, or moved into the job's move path. Each applies to the file that was scanned
// only, through the descriptor it was read with: when its name no longer refers to it
// (replaced, grown or changed meanwhile), it is left in place (kChanged). A file is
// written or renamed only below the directory descriptors given, never through a link,
// and what the actions hold under a temporary name of their own meanwhile is the NLM's
// own (OwnFiles), so no scan takes it for a file of its own.
#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "server/scan/ownfiles.h"
#include "server/scan/volumepath.h"

namespace qm::server {

// Where the move action puts files: the directory of the job's move path, opened once a run.
struct MoveTarget {
    UniqueFd dir;
    std::string text;  // "SYS:\QUARANT"
    dev_t device = 0;
    ino_t inode = 0;
    std::mutex moving;  // one move at a time picks a free name
};

// What the actions ask of the machine, where a test plays another one.
struct FileActionSeams {
    // The bytes free for a copy on the volume of a directory; null: what fstatvfs says.
    std::function<std::uint64_t(int dirFd)> spaceAvailable;
    // Gives the cleaned copy the scanned file's owner and group, as fchown does (0, or -1
    // with errno); null: fchown (tests play a server without the right to do it).
    std::function<int(int fd, uid_t owner, gid_t group)> changeOwner;
};

class FileActions {
public:
    // What became of an action: done, left because the file changed, or failed (error
    // says why).
    enum class Outcome { kDone, kChanged, kFailed };
    // Told each file an action leaves where it was not before: a moved file at its new
    // place, a file rewritten without the bytes taken out.
    using Written = std::function<void(int dirFd, const std::string& name)>;

    // written is read at each action (it may be set after this is made).
    FileActions(OwnFiles& ownFiles, FileActionSeams seams, const Written& written)
        : ownFiles_(ownFiles), seams_(std::move(seams)), written_(written) {}

    // Takes the `length` bytes at each offset (in order, apart) out of the file: a copy
    // without them, with the file's owner, extended attributes (the ACL among them), mode
    // and times, trades places with it; the holes of a sparse file stay holes.
    Outcome TakeBytesOut(int dirFd, const std::string& name, int fd, const struct stat& scanned,
                         const std::vector<std::uint64_t>& offsets, std::size_t length, std::string& error);
    Outcome Erase(int dirFd, const std::string& name, const struct stat& scanned, std::string& error);
    // Into the target under the file's upper-case name, or NAME.000 to NAME.999 when that
    // is taken; across file systems by a copy, then the file is erased. movedTo: its DOS path.
    Outcome Move(int dirFd, const std::string& name, int fd, const struct stat& scanned, MoveTarget& target,
                 std::string& movedTo, std::string& error);

private:
    // ".QMSCAN.<pid>.<n>": a name for a file held for a moment.
    std::string TemporaryName();
    // Gives the cleaned copy the owner, extended attributes, mode and times of the file
    // scanned; false with why when one of them can't be kept.
    bool KeepAttributes(int from, int to, const struct stat& scanned, std::string& error);
    void Wrote(int dirFd, const std::string& name) const {
        if (written_) written_(dirFd, name);
    }

    OwnFiles& ownFiles_;
    const FileActionSeams seams_;
    const Written& written_;
    std::atomic<unsigned> temporaryCounter_{0};
};

}  // namespace qm::server
