/*
 * Turns DOS paths into open host directories. ParseDosLocation splits a text into volume and
 * components, OpenVolumeRoot looks the volume up in the map, and OpenDirectoryBelow descends from
 * there one component at a time, asking FindEntry for the host spelling of each. Descriptors
 * travel in UniqueFd, so an early return closes whatever was open; failures come back as an
 * invalid descriptor with the reason in error.
 */
#include "server/volumepath.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qm::server {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    // Without this test a self-assignment would close the descriptor and then keep its number.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.Release();
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

// Folds only ASCII a to z; other bytes pass unchanged, whatever the locale.
std::string UpperDos(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return r;
}

std::string NormalVolumeName(std::string_view volume) {
    std::string name = UpperDos(volume);
    if (name.empty() || name.back() != ':') name += ':';
    return name;
}

std::optional<std::string> FindEntry(int dirFd, std::string_view dosName) {
    // fdopendir takes over the descriptor it is given and closedir closes it, so the listing runs
    // on one of its own. Opening "." again also gives it a read position of its own, starting at
    // the first entry; a dup would share the caller's.
    int copy = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0) return std::nullopt;
    DIR* dir = ::fdopendir(copy);
    if (dir == nullptr) {
        ::close(copy);
        return std::nullopt;
    }
    const std::string wanted = UpperDos(dosName);
    std::optional<std::string> exact, folded;
    while (dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name == dosName) {
            exact = std::string(name);
            break;
        }
        // An exact spelling wins wherever it stands in the listing; failing that, the first entry
        // that matches without regard to case is taken.
        if (!folded && UpperDos(name) == wanted) folded = std::string(name);
    }
    ::closedir(dir);
    return exact ? exact : folded;
}

UniqueFd OpenDirectoryBelow(int baseFd, const std::vector<std::string>& components, bool create, std::string& error) {
    // Starts on a new descriptor, so baseFd stays the caller's, and an empty component list yields
    // the base directory itself.
    UniqueFd current(::openat(baseFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!current.Valid()) {
        error = std::strerror(errno);
        return {};
    }
    for (const std::string& component : components) {
        // Tested before FindEntry, because a host listing contains "." and ".." too and would
        // match them.
        if (component.empty() || component == "." || component == ".." ||
            component.find('/') != std::string::npos) {
            error = "path leaves the volume";
            return {};
        }
        auto name = FindEntry(current.Get(), component);
        if (!name && create) {
            name = UpperDos(component);
            // EEXIST counts as success: someone else made the entry since the listing, and the
            // open below decides whether it is a usable directory.
            if (::mkdirat(current.Get(), name->c_str(), 0755) != 0 && errno != EEXIST) {
                error = std::strerror(errno);
                return {};
            }
        }
        if (!name) {
            error = "directory not found";
            return {};
        }
        UniqueFd next(::openat(current.Get(), name->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.Valid()) {
            error = errno == ELOOP ? "symbolic link refused: path would leave the volume" : std::strerror(errno);
            return {};
        }
        // Closes the parent, which is no longer needed once the child is open.
        current = std::move(next);
    }
    return current;
}

UniqueFd OpenVolumeRoot(const VolumeMap& volumes, std::string_view volume, std::string& error) {
    auto it = volumes.find(NormalVolumeName(volume));
    if (it == volumes.end()) {
        error = "no such volume";
        return {};
    }
    // Unlike the steps below it, the root is opened without O_NOFOLLOW, so a volume's host
    // directory may itself be a symbolic link.
    UniqueFd root(::open(it->second.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.Valid()) error = std::strerror(errno);
    return root;
}

// "sys:\LOGS\\A" gives volume "SYS:" and components LOGS and A; "SYS:" alone gives no components,
// meaning the root. A missing or leading colon, or a slash before the colon, gives nothing. "."
// and ".." are kept as components here, and OpenDirectoryBelow refuses them.
std::optional<DosLocation> ParseDosLocation(std::string_view path) {
    std::size_t colon = path.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    std::string_view volume = path.substr(0, colon);
    if (volume.find_first_of("\\/") != std::string_view::npos) return std::nullopt;
    DosLocation location;
    location.volume = NormalVolumeName(volume);
    std::string_view rest = path.substr(colon + 1);
    location.components = std::vector<std::string>();
    std::string piece;
    for (char c : rest) {
        if (c == '\\' || c == '/') {
            if (!piece.empty()) location.components.push_back(std::move(piece));
            // A moved-from string has unspecified content, so it is emptied before the next piece
            // is gathered.
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (!piece.empty()) location.components.push_back(std::move(piece));
    return location;
}

std::string DosPathText(std::string_view volume, const std::vector<std::string>& components) {
    std::string text = NormalVolumeName(volume) + "\\";
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (i > 0) text += '\\';
        text += components[i];
    }
    return text;
}

}  // namespace qm::server
