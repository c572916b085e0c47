/*
 * Turns DOS volume names and paths into open host directories, and back into text.
 * ParseDosLocation splits a path into a volume and components; OpenVolumeRoot looks the volume up
 * in the map and opens its host directory, and OpenDirectoryBelow follows components from such a
 * descriptor through the confined resolver. Both openers report failure as an invalid descriptor
 * with error set. The map is searched by the form NormalVolumeName gives, so its keys must have
 * that form.
 */
#include "server/scan/volumepath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/confinedpath.h"
#include "wire/uppercase.h"

namespace qm::server {

std::string UpperDos(std::string_view s) { return UpperAscii(s); }

std::string NormalVolumeName(std::string_view volume) {
    std::string name = UpperDos(volume);
    if (name.empty() || name.back() != ':') name += ':';
    return name;
}

std::string WireText(std::string_view text) { return std::string(text.substr(0, text.find('\0'))); }

std::optional<std::string> FindEntry(int dirFd, std::string_view dosName) { return host::FindEntry(dirFd, dosName); }

UniqueFd OpenDirectoryBelow(int baseFd, const std::vector<std::string>& components, bool create, std::string& error,
                            unsigned mode) {
    host::ConfinedResolver resolver(host::LinkRule::kRefuseEvery);
    host::ConfinedPath path;
    int failure = resolver.Resolve(baseFd, components, path, create, mode);
    // Resolve can succeed with the path not there; that becomes ENOENT, so Open is not tried on
    // it.
    if (failure == 0 && !path.exists) failure = ENOENT;
    // Negating failure gives both outcomes one form: a descriptor, or a negative errno value that
    // the switch turns back.
    int fd = failure == 0 ? resolver.Open(baseFd, path.Relative(), O_RDONLY | O_DIRECTORY) : -failure;
    if (fd >= 0) return UniqueFd(fd);
    switch (-fd) {
        case EINVAL: {
            bool control = false;
            for (const std::string& c : components) control = control || host::HasControlCharacter(c);
            error = control ? "a name with a control character refused" : "path leaves the volume";
            break;
        }
        case EXDEV: error = "path leaves the volume"; break;
        case ENOENT: error = "directory not found"; break;
        case ELOOP: error = "symbolic link refused: path would leave the volume"; break;
        default: error = std::strerror(-fd); break;
    }
    return {};
}

UniqueFd OpenVolumeRoot(const VolumeMap& volumes, std::string_view volume, std::string& error) {
    auto it = volumes.find(NormalVolumeName(volume));
    if (it == volumes.end()) {
        error = "no such volume";
        return {};
    }
    // No O_NOFOLLOW here: the directory comes from the map, not from a DOS path, so a link there
    // is followed.
    UniqueFd root(::open(it->second.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.Valid()) error = std::strerror(errno);
    return root;
}

std::optional<DosLocation> ParseDosLocation(std::string_view path) {
    std::size_t colon = path.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    std::string_view volume = path.substr(0, colon);
    // A separator before the colon means the colon is not a volume's: "A\B:C" is no location.
    if (volume.find_first_of("\\/") != std::string_view::npos) return std::nullopt;
    DosLocation location;
    location.volume = NormalVolumeName(volume);
    std::string_view rest = path.substr(colon + 1);
    location.components = std::vector<std::string>();
    std::string piece;
    for (char c : rest) {
        if (c == '\\' || c == '/') {
            if (!piece.empty()) location.components.push_back(std::move(piece));
            // A moved-from string has no specified value, so it is cleared before the next piece.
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

std::string JoinDos(const std::string& dir, const std::string& name) {
    return dir.empty() || dir.back() == '\\' ? dir + name : dir + "\\" + name;
}

}  // namespace qm::server
