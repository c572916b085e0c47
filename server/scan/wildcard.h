#pragma once
// DOS wildcards on host names: a file mask such as "*.OV?" and a directory pattern such as
// "USERS\*" relative to a job's starting path. Name and extension (split at the last dot)
// are matched separately; '?' matches one character, or none at the end of the part; '*'
// matches the rest of the part. Letters compare without regard to case. What a job takes
// by them: its file masks and its directory list.
#include <string>
#include <string_view>
#include <vector>

#include "wire/jobrecord.h"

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

// Whether the job's file masks take this file: with FileMode 1 the files they match, with
// 0 the others; no masks take every file.
bool FileSelected(const JobRecord& job, std::string_view name);

// What the job's directory list does with a directory below the starting path (its
// components): with DirMode 1 the directories it names are taken and those on the way to
// them passed through, with 0 those it names are skipped; no list takes every directory.
enum class DirSelection { kSkip, kPassThrough, kTake };
DirSelection SelectDirectory(const JobRecord& job, const std::vector<std::string>& below);

}  // namespace qm::server
