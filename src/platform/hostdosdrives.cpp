// The current drive, the current directory of each drive, free space and the medium.
#include "platform/hostdosfiles.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/hostdosparts.h"
#include "wire/uppercase.h"

namespace qm {

using namespace hostdos;

int HostDosFiles::SelectDrive(char letter) {
    // A refused letter leaves the current drive as it was. Lookup ignores case, but the letter is
    // stored as a capital because the drive maps are keyed that way.
    if (DriveRoot(letter) == nullptr) return DosError::InvalidDrive;
    currentDrive_ = UpperAscii(letter);
    return 0;
}

int HostDosFiles::CurrentDirectory(char letter, std::string& directory) {
    if (DriveRoot(letter) == nullptr) return DosError::InvalidDrive;
    directory = currentDirectories_[UpperAscii(letter)];
    return 0;
}

// Locate runs first only to learn the drive, since the resolved entry does not carry it. The
// stored directory changes after every check has passed, so a failed call leaves the old one in
// force.
int HostDosFiles::ChangeDirectory(const std::string& dosPath) {
    Location location;
    if (int code = Locate(dosPath, location)) return code;
    if (location.drive == 0) return DosError::PathNotFound;  // volume forms name no drive to change
    Resolved r;
    if (int code = Resolve(dosPath, r)) return code;
    if (!r.exists || !S_ISDIR(r.status.st_mode)) return DosError::PathNotFound;
    std::vector<std::string> names = r.parent;
    if (!r.name.empty()) names.push_back(r.name);
    // Kept without drive letter or leading backslash: C:\QM\DATA is stored as QM\DATA, and the
    // root, which has no name, as an empty string.
    currentDirectories_[location.drive] = UpperAscii(Join(names, '\\'));
    return 0;
}

int HostDosFiles::FreeSpace(char letter, std::uint64_t& bytes) {
    const Root* root = DriveRoot(letter);
    if (root == nullptr) return DosError::InvalidDrive;
    struct statvfs info {};
    // A mapped volume without a host directory has an empty path here and is reported as not
    // ready.
    if (root->hostDirectory.empty() || ::statvfs(root->hostDirectory.c_str(), &info) != 0) return DosError::DriveNotReady;
    // Widened before multiplying: 2,000,000 blocks of 4096 bytes are 8,192,000,000 bytes, more
    // than 32 bits hold.
    bytes = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
    return 0;
}

DriveMedium HostDosFiles::Medium(char letter) {
    const Root* root = DriveRoot(letter);
    if (root == nullptr) return DriveMedium::Absent;
    // Decided before the host is asked, so a mapped drive answers the same whatever file system
    // lies under it, even with no host directory.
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
