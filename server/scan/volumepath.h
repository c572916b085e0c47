#pragma once
// Files and directories inside a volume's host directory, reached only through the
// confined resolver of the host library with the volume rule: every symbolic link is
// refused, and no ".." nor any other name can lead out of the volume. DOS names are
// matched case-insensitively against the host names; new entries get the upper-case name.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/uniquefd.h"

namespace qm::server {

using UniqueFd = host::UniqueFd;

// Volume name with its colon, upper case ("SYS:") -> host directory.
using VolumeMap = std::map<std::string, std::string>;

std::string UpperDos(std::string_view s);

// A text of a job record or a request as the server takes it: up to its first zero byte.
// Every record text that becomes a host name, or is matched against one, goes through
// here, so the name checked is the name a system call sees.
std::string WireText(std::string_view text);
// "SYS" or "sys:" -> "SYS:".
std::string NormalVolumeName(std::string_view volume);

// The host name of an entry of a directory that matches a DOS name, if there is one.
std::optional<std::string> FindEntry(int dirFd, std::string_view dosName);

// Opens the directory named by DOS components below a directory. With create, missing
// directories are made (upper-case names, with mode less the umask). Refuses ".", "..",
// empty names, names with a control character and symbolic links; error tells why when it
// fails.
UniqueFd OpenDirectoryBelow(int baseFd, const std::vector<std::string>& components, bool create, std::string& error,
                            unsigned mode = 0755);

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
// A name below a DOS directory: "SYS:\A" and "B" give "SYS:\A\B", "SYS:\" and "B" "SYS:\B".
std::string JoinDos(const std::string& dir, const std::string& name);

}  // namespace qm::server
