// Find-first and find-next: a directory listed in DOS form.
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

// Packs local time as DOS does, date in the high half and clock in the low half, with seconds
// halved to fit five bits. 15 March 2024 14:30:10 gives date 0x586F and clock 0x73C5, together
// 0x586F73C5.
std::uint32_t hostdos::PackedTime(time_t t) {
    struct tm local {};
    localtime_r(&t, &local);
    int year = local.tm_year + 1900;
    if (year < 1980) return (1u << 5 | 1u) << 16;  // DOS knows no earlier date
    std::uint32_t date = static_cast<std::uint32_t>((year - 1980) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
    std::uint32_t clock = static_cast<std::uint32_t>(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
    return date << 16 | clock;
}

// Reads the whole directory into the state at once. FindNext then only walks that list, so no
// descriptor stays open between calls and later changes on the host do not show.
int HostDosFiles::FindFirst(const std::string& pattern, std::uint8_t mask, DosFindState& state, DosFindEntry& entry) {
    state = DosFindState{};
    std::size_t cut = pattern.find_last_of("\\/:");
    std::string directory = cut == std::string::npos ? "" : pattern.substr(0, cut + 1);
    std::string namePattern = cut == std::string::npos ? pattern : pattern.substr(cut + 1);
    if (namePattern.empty()) namePattern = "*.*";
    // A directory such as "C:\" or "C:" stands for itself; "C:\DIR\" for DIR.
    std::string lookup = directory;
    if (lookup.empty()) lookup = ".";
    else if (lookup.back() == ':') lookup += ".";
    else if (lookup.back() == '\\' || lookup.back() == '/') lookup += ".";
    Location location;
    if (int code = Locate(lookup, location)) return code;
    Resolved r;
    if (int code = Resolve(lookup, r)) return code;
    if (!r.exists || !S_ISDIR(r.status.st_mode)) return DosError::PathNotFound;
    const bool atRoot = r.name.empty();

    // The label belongs to the root of a lettered drive and is added before the files, so it is
    // found first.
    if ((mask & DosAttribute::VolumeLabel) && atRoot && location.drive != 0 && !location.root->label.empty())
        state.entries.push_back({DosAttribute::VolumeLabel, 0, 0, LabelEntryName(location.root->label)});
    // A mask of exactly the label bit asks for the label alone and skips the directory scan.
    if (mask != DosAttribute::VolumeLabel) {
        int dirFd = OpenBeneath(r.rootFd.Get(), r.Relative(), O_RDONLY | O_DIRECTORY, 0);
        if (dirFd < 0) return DosCode(-dirFd, Context::General, r.network);
        // On success the stream owns the descriptor and closedir releases it. Only the failure
        // branch closes it by hand.
        DIR* dir = ::fdopendir(dirFd);
        if (dir == nullptr) {
            ::close(dirFd);
            return DosError::PathNotFound;
        }
        const std::string patternForm = DirectoryForm(namePattern);
        std::vector<DosFindEntry> found;
        while (dirent* e = ::readdir(dir)) {
            std::string name = e->d_name;
            if ((name == "." || name == "..") && atRoot) continue;
            if (!IsShortName(name)) continue;
            if (!MatchesPattern(patternForm, name)) continue;
            struct stat status {};
            // Links are not followed here, so that they can be recognised and checked below. An
            // entry that vanished since it was read is skipped.
            if (::fstatat(::dirfd(dir), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISLNK(status.st_mode)) {
                // A link is listed as what it leads to, and only when that lies inside the root.
                Resolved target;
                if (Resolve(directory + name, target) != 0 || !target.exists) continue;
                status = target.status;
            }
            if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) continue;
            DosFindEntry item;
            int entryFd = ::openat(::dirfd(dir), name.c_str(), O_PATH | O_CLOEXEC);
            if (entryFd >= 0) {
                ReadEntryAttributes(entryFd, status.st_mode, item.attributes);
                ::close(entryFd);
            }
            const std::uint8_t special = item.attributes & (DosAttribute::Hidden | DosAttribute::System | DosAttribute::Directory);
            // Hidden, system and directory entries appear only when the mask holds each such bit
            // they carry: a hidden directory needs both. Plain files pass with any mask that
            // reaches this scan.
            if ((special & ~mask) != 0) continue;
            item.name = UpperAscii(name);
            item.packedTime = PackedTime(status.st_mtime);
            // DOS sizes have 32 bits, so a 5 GB file is listed as 0xFFFFFFFF bytes.
            item.size = S_ISDIR(status.st_mode) ? 0 : static_cast<std::uint32_t>(std::min<off_t>(status.st_size, 0xFFFFFFFF));
            found.push_back(item);
        }
        ::closedir(dir);
        // The host returns entries in no fixed order. The dot entries go first explicitly, because
        // characters such as # and - sort before a dot.
        std::sort(found.begin(), found.end(), [](const DosFindEntry& a, const DosFindEntry& b) {
            bool aDots = a.name[0] == '.', bDots = b.name[0] == '.';
            if (aDots != bDots) return aDots;
            return a.name < b.name;
        });
        state.entries.insert(state.entries.end(), found.begin(), found.end());
    }
    // Hands out the first entry, or reports no more files when nothing matched.
    return FindNext(state, entry);
}

int HostDosFiles::FindNext(DosFindState& state, DosFindEntry& entry) {
    // The position moves only on success, so calls past the end keep giving the same answer.
    if (state.next >= state.entries.size()) return DosError::NoMoreFiles;
    entry = state.entries[state.next++];
    return 0;
}

}  // namespace qm
