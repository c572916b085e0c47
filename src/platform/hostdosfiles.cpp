/*
 * Turns DOS paths into host locations in two steps. Locate works on names alone: it picks the root
 * from a drive letter or a server volume, adds the current directory and folds the dots. Resolve
 * then opens that root and has the resolver look the names up on the host. Both read the maps of
 * drives, volumes and current directories that the constructor fills from the workstation
 * description. Results travel back as DOS error codes, with zero for success.
 */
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

HostDosFiles::HostDosFiles(const WorkstationDescription& description)
    : printerFile_(description.printerFile),
      programHelpFile_(UpperAscii(description.home.empty() || description.home.back() == '\\'
                                     ? description.home + "VERAZ.HLP" : description.home + "\\VERAZ.HLP")),
      installedHelpFile_(description.installedHelpFile),
      resolver_(std::make_unique<host::ConfinedResolver>(host::LinkRule::kFollowInsideRoot)) {
    for (const auto& s : description.servers) servers_.push_back(s.name);
    // The key joins server and volume, as in FS1/SYS:. VolumeRoot capitalises what it looks up but
    // the key is stored as given, so the description must supply capitals. Volumes go in before
    // the maps below, which look them up.
    for (const auto& v : description.volumes) volumes_[v.server + "/" + v.volume] = Root{v.hostDirectory, true, ""};
    for (const auto& d : description.drives) {
        drives_[d.letter] = Root{d.hostDirectory, false, d.label};
        currentDirectories_[d.letter] = "";
    }
    for (const auto& m : description.maps) {
        if (const Root* volume = VolumeRoot(m.server, m.volume)) {
            // The root is copied, and it replaces a local drive that had the same letter.
            drives_[m.letter] = *volume;
        } else {
            drives_[m.letter] = Root{"", true, ""};  // a volume without a host directory is never ready
        }
        mapServer_[m.letter] = m.server;
        // The mapped path becomes the current directory, not the root, so a path with .. can still
        // climb from it to the top of the volume.
        currentDirectories_[m.letter] = UpperAscii(Join(SplitNames(m.path, true), '\\'));
    }
    std::string start = description.current.empty() ? description.home : description.current;
    if (start.size() >= 2 && start[1] == ':' && DriveRoot(UpperAscii(start[0])) != nullptr) {
        currentDrive_ = UpperAscii(start[0]);
        // A start directory that cannot be entered still selects its drive, at the root.
        if (ChangeDirectory(start) != 0) currentDirectories_[currentDrive_] = "";
    } else if (!drives_.empty()) {
        // Map order makes this the lowest letter defined.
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
    // Locate supplies the host directory and Resolve the names below it. For the root itself the
    // result is the bare directory, with no slash added.
    hostPath = location.root->hostDirectory;
    if (!relative.empty()) hostPath += "/" + relative;
    return 0;
}  // open rewrites are dropped: the old files stay

const HostDosFiles::Root* HostDosFiles::DriveRoot(char letter) const {
    auto it = drives_.find(UpperAscii(letter));
    return it == drives_.end() ? nullptr : &it->second;
}

const HostDosFiles::Root* HostDosFiles::VolumeRoot(const std::string& server, const std::string& volume) const {
    auto it = volumes_.find(UpperAscii(server) + "/" + UpperAscii(volume));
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
        // Volume keys end in a colon, so \\FS1\SYS\QM and \\FS1\SYS:\QM both look up FS1/SYS: and
        // leave QM as the only name.
        if (volume.back() != ':') volume.push_back(':');
        location.root = VolumeRoot(parts[0], volume);
        if (location.root == nullptr) return DosError::PathNotFound;
        names.assign(parts.begin() + 2, parts.end());
    } else {
        auto colon = dosPath.find(':');
        // A colon in second place marks a drive letter. One at index 2 to 15 ends a volume name,
        // and any other position is refused.
        if (colon == 1) {
            location.drive = UpperAscii(dosPath[0]);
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
            // Without a leading slash the path starts at that drive's own current directory. With
            // C: in QM\DATA, C:A.TXT becomes QM, DATA, A.TXT, while C:\A.TXT is just A.TXT.
            if (rest.empty() || (rest[0] != '\\' && rest[0] != '/'))
                names = SplitNames(currentDirectories_[location.drive], false);
            for (auto& n : SplitNames(rest, true)) names.push_back(n);
        }
    }
    for (const auto& n : names) {
        if (n == ".") continue;
        if (n == "..") {
            // At the root there is nothing left to remove, so QM\..\..\X comes out as X and the
            // names cannot climb above the root. This happens before the host is consulted, so a
            // directory cancelled by .. need not exist.
            if (!location.names.empty()) location.names.pop_back();
            continue;
        }
        location.names.push_back(n);
    }
    if (location.root->hostDirectory.empty()) return DosError::DriveNotReady;
    return 0;
}

int HostDosFiles::OpenBeneath(int rootFd, const std::string& relative, int flags, unsigned mode) {
    // Gives a descriptor that the caller must close, or a negative errno value, which callers
    // negate for DosCode.
    return resolver_->Open(rootFd, relative, flags, mode);
}

int HostDosFiles::Resolve(const std::string& dosPath, Resolved& resolved) {
    Location location;
    if (int code = Locate(dosPath, location)) return code;
    resolved.network = location.root->network;
    // The descriptor stays in the result, so callers can open or create entries beneath the same
    // root afterwards.
    resolved.rootFd.Reset(::open(location.root->hostDirectory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!resolved.rootFd.Valid()) return errno == ENOENT ? DosError::DriveNotReady : DosCode(errno, Context::General, resolved.network);
    switch (const int error = resolver_->Resolve(resolved.rootFd.Get(), location.names, resolved)) {
    // Success does not mean the entry is there: a missing last name also ends here with exists
    // false, which is what lets Create make new files.
    case 0: return 0;
    case ENOENT:  // a directory on the way is missing
    case ENOTDIR:
    case EINVAL: return DosError::PathNotFound;  // no DOS name holds a control character
    default: return DosCode(error, Context::General, resolved.network);
    }
}

}  // namespace qm
