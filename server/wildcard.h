#pragma once
// DOS wildcards on host names: a file mask such as "*.OV?" and a directory pattern such as
// "USERS\*" relative to a job's starting path. Name and extension (split at the last dot)
// are matched separately; '?' matches one character, or none at the end of the part; '*'
// matches the rest of the part. Letters compare without regard to case.
#include <string>
#include <string_view>
#include <vector>

namespace qm::server {

bool MatchesFileMask(std::string_view mask, std::string_view fileName);

// Splits a DOS directory text at backslashes (slashes accepted too); empty pieces and a
// leading backslash drop out.
std::vector<std::string> SplitDosPath(std::string_view path);

enum class DirMatch {
    kNo,         // the pattern names neither this directory nor anything below it
    kLeadsInto,  // the pattern names a directory further below this one
    kNamed,      // the pattern names this directory or one above it
};

// How a directory pattern relates to a directory given by its components below the
// starting path (none for the starting directory itself). The pattern "*.*" names every
// directory, the starting one included.
DirMatch MatchDirPattern(std::string_view pattern, const std::vector<std::string>& components);

}  // namespace qm::server
