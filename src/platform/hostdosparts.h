#pragma once
// The parts of HostDosFiles, one concern a file: hostdosfiles.cpp (drives, volumes and
// where a DOS path leads), hostdosnames.cpp (DOS name rules and wildcards),
// hostdoserrors.cpp (errno to DOS codes), hostdoshandles.cpp (the handle table and its
// I/O), hostdosattributes.cpp, hostdosfind.cpp (find-first) and hostdosdrives.cpp (the
// current drive and directories). Only those files include this header.
#include <time.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/confinedpath.h"
#include "host/uniquefd.h"
#include "platform/hostdosfiles.h"

namespace qm {
namespace hostdos {

// DOS name rules and wildcards.
std::vector<std::string> SplitNames(const std::string& s, bool slashToo);
std::string Join(const std::vector<std::string>& parts, char separator);
bool IsShortName(const std::string& name);
std::string DirectoryForm(const std::string& name);
bool MatchesPattern(const std::string& patternForm, const std::string& name);
std::string LabelEntryName(const std::string& label);

// errno to DOS codes.
enum class Context { General, Read, Write, Lock };
int DosCode(int error, Context context, bool network);

// The extended attribute that keeps the hidden, system and archive bits, and the path
// under /proc by which an O_PATH descriptor reaches it.
constexpr const char* kAttributeName = "user.dos.attrib";
std::string ProcPath(int fd);

// A host time as DOS packs it.
std::uint32_t PackedTime(time_t t);

}  // namespace hostdos

using host::UniqueFd;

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

}  // namespace qm
