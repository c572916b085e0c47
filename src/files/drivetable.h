#pragma once
// The drive type table: every letter A to Z classified once at start-up, in the type
// numbers the program uses (0 absent, 3 fixed disk, 4 network, 5 a further letter of a
// listed network volume, 8 RAM disk, 9 CD-ROM, ...).
#include <array>
#include <functional>
#include <cstdint>

#include "platform/allocator.h"
#include "platform/consoleout.h"
#include "platform/dosfiles.h"

namespace qm {

namespace DriveType {
constexpr std::uint8_t None = 0;
constexpr std::uint8_t FixedDisk = 3;
constexpr std::uint8_t Network = 4;
constexpr std::uint8_t FurtherNetworkMapping = 5;
constexpr std::uint8_t RamDisk = 8;
constexpr std::uint8_t CdRom = 9;
}  // namespace DriveType

// Ends the program for lack of memory: the windows module's OutOfMemoryHalt.
using MemoryHalt = std::function<void()>;

class DriveTable {
public:
    DriveTable(DosFiles& dos, Allocator& allocator, MemoryHalt outOfMemoryHalt)
        : dos_(dos), allocator_(allocator), outOfMemoryHalt_(std::move(outOfMemoryHalt)) {}

    // Fills the table; without memory for it: "Out of memory." and exit code 8.
    void Startup();

    // Indexed by letter; lower case counts as upper case, anything else reads as absent.
    std::uint8_t TypeOf(char letter) const;
    void SetType(char letter, std::uint8_t type);

    std::array<std::uint8_t, 26> DriveTypes{};

private:
    DosFiles& dos_;
    Allocator& allocator_;
    MemoryHalt outOfMemoryHalt_;
};

}  // namespace qm
