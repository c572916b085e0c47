#pragma once
// IO6: what kind of drive a letter is, whether a path lies on a network drive, whether a
// drive can be read or written, its volume label, the drive and directory current at
// start (put back at the end), and the NetWare volumes mapped to letters with the
// distinct servers behind them.
#include <bitset>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "files/driveserverpaths.h"
#include "files/drivetable.h"
#include "files/errorreporter.h"
#include "files/sharedstate.h"
#include "files/startuptrace.h"
#include "platform/allocator.h"
#include "platform/consoleout.h"
#include "platform/dosfiles.h"
#include "wire/ptext.h"

namespace qm {

// Sets of drive kinds: bit k stands for kind k (0 RAM disk ... 22 other).
using KindSet = std::bitset<24>;
inline KindSet Kinds(std::initializer_list<int> kinds) {
    KindSet s;
    for (int k : kinds) s.set(static_cast<std::size_t>(k));
    return s;
}
inline const KindSet NetworkKinds = Kinds({5, 17});

// The kind code of a drive type, ordered from best to worst for temporary files.
std::uint8_t KindOfType(std::uint8_t driveType);

struct AttachedDrive {
    Text serverName;   // empty when the NetWare shell is not present
    Text volumePath;   // "SYS:USERS\BOB", or the volume label without a shell
    char drive = 0;    // the first letter found for this server and volume
    std::bitset<26> otherDrives;
};

class Drives {
public:
    Drives(SharedState& shared, DosFiles& dos, DriveTable& table, DriveServerPaths& shell, ErrorReporter& reporter,
           Allocator& allocator, MemoryHalt outOfMemoryHalt)
        : shared_(shared), dos_(dos), table_(table), shell_(shell), reporter_(reporter), allocator_(allocator),
          outOfMemoryHalt_(std::move(outOfMemoryHalt)) {}

    // Remembers the start drive and directory and lists the mapped volumes and servers.
    void Startup(StartupTrace& trace);

    // True when the drive exists; its kind is left in LastDriveKind.
    bool DriveKind(char letter);
    bool DriveHasKind(char letter, const KindSet& kinds);
    bool IsNetworkPath(const PathText& path);
    char CurrentDrive();
    // The root can be listed; codes 0, 2 and 18 are always accepted.
    bool DriveReady(char letter, CodeSet accepted);
    ShortText VolumeLabel(char letter);
    void RestoreStartDirectory(char letter);

    std::uint8_t LastDriveKind = 0;
    std::vector<AttachedDrive> AttachedDrives;
    int NetworkDriveCount = 0;
    std::vector<PText<20>> ServerNames;
    int ServerCount = 0;
    char StartDrive = 'C';
    DirText StartDirectory;

private:
    DirText CurrentDirectoryOf(char letter);
    void BuildAttachedDrives();

    SharedState& shared_;
    DosFiles& dos_;
    DriveTable& table_;
    DriveServerPaths& shell_;
    ErrorReporter& reporter_;
    Allocator& allocator_;
    MemoryHalt outOfMemoryHalt_;
};

}  // namespace qm
