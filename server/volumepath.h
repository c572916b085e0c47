#pragma once
// Files and directories inside a volume's host directory, reached only through
// descriptors: every step opens one component relative to the directory before it, with
// O_NOFOLLOW, so no ".." and no symbolic link can lead out of the volume. DOS names are
// matched case-insensitively against the host names; new entries get the upper-case name.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::server {

// An owned file descriptor.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();
    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    int Release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
};

// Volume name with its colon, upper case ("SYS:") -> host directory.
using VolumeMap = std::map<std::string, std::string>;

std::string UpperDos(std::string_view s);
// "SYS" or "sys:" -> "SYS:".
std::string NormalVolumeName(std::string_view volume);

// The host name of an entry of a directory that matches a DOS name, if there is one.
std::optional<std::string> FindEntry(int dirFd, std::string_view dosName);

// Opens the directory named by DOS components below a directory. With create, missing
// directories are made (upper-case names). Refuses ".", "..", empty names and symbolic
// links; error tells why when it fails.
UniqueFd OpenDirectoryBelow(int baseFd, const std::vector<std::string>& components, bool create, std::string& error);

// Opens a volume's root directory.
UniqueFd OpenVolumeRoot(const VolumeMap& volumes, std::string_view volume, std::string& error);

// A DOS path of the form volume, colon, backslash, directory ("SYS:\QUARANT"), split.
struct DosLocation {
    std::string volume;                   // "SYS:"
    std::vector<std::string> components;  // "QUARANT"
};
std::optional<DosLocation> ParseDosLocation(std::string_view path);

// The text of a DOS path for log lines: volume + "\" + components joined by "\".
std::string DosPathText(std::string_view volume, const std::vector<std::string>& components);

}  // namespace qm::server
