/*
 * Lists a directory in one pass: opens it anew, reads names and types, asks the file system only
 * where a type is missing, then sorts.
 */
#include "server/scan/directorylist.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "host/uniquefd.h"

namespace qm::server {

std::optional<std::vector<DirectoryEntry>> ListDirectory(int dirFd) {
    // Not dup(), whose copy would share the read position with dirFd.
    host::UniqueFd copy(::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(copy.Valid() ? ::fdopendir(copy.Get()) : nullptr, ::closedir);
    if (!dir) return std::nullopt;
    // closedir closes the descriptor too; kept here as well, it would be closed twice.
    copy.Release();  // the stream's now
    std::vector<DirectoryEntry> entries;
    while (const dirent* e = ::readdir(dir.get())) {
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        unsigned char type = e->d_type;
        // Not every file system fills in d_type. If fstatat fails too, the entry stays listed as
        // neither file nor directory.
        if (type == DT_UNKNOWN) {
            struct stat info {};
            if (::fstatat(dirFd, e->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0)
                type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISLNK(info.st_mode) ? DT_LNK : DT_REG;
        }
        entries.push_back({std::string(name), type == DT_DIR, type != DT_DIR && type != DT_LNK && type != DT_UNKNOWN});
    }
    // Byte order, whatever the locale: "B" comes before "a".
    std::sort(entries.begin(), entries.end(),
              [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
    return entries;
}

}  // namespace qm::server
