#include "files/drivetable.h"

#include "platform/programexit.h"
#include "wire/uppercase.h"

namespace qm {
namespace {

int Index(char letter) {
    letter = UpperAscii(letter);
    return (letter >= 'A' && letter <= 'Z') ? letter - 'A' : -1;
}

}  // namespace

void DriveTable::Startup() {
    if (!allocator_.Grant(sizeof DriveTypes)) {
        if (outOfMemoryHalt_) outOfMemoryHalt_();
        EndProgram(8);  // the halt does not come back
    }
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        std::uint8_t type = DriveType::None;
        switch (dos_.Medium(letter)) {
        case DriveMedium::Absent: type = DriveType::None; break;
        case DriveMedium::FixedDisk: type = DriveType::FixedDisk; break;
        case DriveMedium::RamDisk: type = DriveType::RamDisk; break;
        case DriveMedium::CdRom: type = DriveType::CdRom; break;
        // A local drive on NFS, SMB or FUSE is still a local drive: only mapped letters
        // are network drives, so the console never offers such a drive as a server.
        case DriveMedium::RemoteFileSystem: type = DriveType::FixedDisk; break;
        case DriveMedium::NetworkDrive: type = DriveType::Network; break;
        }
        DriveTypes[static_cast<std::size_t>(letter - 'A')] = type;
    }
}

std::uint8_t DriveTable::TypeOf(char letter) const {
    int i = Index(letter);
    return i < 0 ? DriveType::None : DriveTypes[static_cast<std::size_t>(i)];
}

void DriveTable::SetType(char letter, std::uint8_t type) {
    int i = Index(letter);
    if (i >= 0) DriveTypes[static_cast<std::size_t>(i)] = type;
}

}  // namespace qm
