/*
 * Decides which files and directories a job takes by matching host names against the DOS masks in
 * its slots. FileSelected and SelectDirectory read the slots through WireText, pass over empty
 * ones and combine the results under the job's mode. Directory patterns are compared component by
 * component with the same mask matching as file names.
 */
#include "server/scan/wildcard.h"

#include "server/scan/volumepath.h"
#include "wire/uppercase.h"

namespace qm::server {

namespace {

// Walks both texts in step without backtracking, since '*' accepts at once: "A*B" matches "AXC",
// its B never looked at.
bool MatchPart(std::string_view pattern, std::string_view text) {
    std::size_t t = 0;
    for (char c : pattern) {
        if (c == '*') return true;
        if (c == '?') {
            if (t < text.size()) ++t;  // at the end of the text '?' matches nothing
            continue;
        }
        if (t >= text.size() || UpperAscii(c) != UpperAscii(text[t])) return false;
        ++t;
    }
    return t == text.size();
}

// Without a dot the extension is empty, so "*.*" matches "README" but "*" does not match "A.TXT".
void SplitAtLastDot(std::string_view s, std::string_view& name, std::string_view& ext) {
    std::size_t dot = s.rfind('.');
    if (dot == std::string_view::npos) {
        name = s;
        ext = {};
    } else {
        name = s.substr(0, dot);
        ext = s.substr(dot + 1);
    }
}

}  // namespace

bool MatchesFileMask(std::string_view mask, std::string_view fileName) {
    std::string_view maskName, maskExt, name, ext;
    SplitAtLastDot(mask, maskName, maskExt);
    SplitAtLastDot(fileName, name, ext);
    return MatchPart(maskName, name) && MatchPart(maskExt, ext);
}

std::vector<std::string> SplitDosPath(std::string_view path) {
    std::vector<std::string> parts;
    std::string piece;
    for (char c : path) {
        if (c == '\\' || c == '/') {
            if (!piece.empty()) parts.push_back(std::move(piece));
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (!piece.empty()) parts.push_back(std::move(piece));
    return parts;
}

// For "USERS\*", the starting directory and USERS give kLeadsInto, USERS\BOB and all below it
// kNamed, and SYS kNo.
DirMatch MatchDirPattern(std::string_view pattern, const std::vector<std::string>& components) {
    std::vector<std::string> parts = SplitDosPath(pattern);
    if (parts.empty()) return DirMatch::kNo;
    // The starting directory has no components, so the comparison below would give only kLeadsInto
    // for it.
    if (parts.size() == 1 && parts[0] == "*.*") return DirMatch::kNamed;
    std::size_t common = std::min(parts.size(), components.size());
    for (std::size_t i = 0; i < common; ++i)
        if (!MatchesFileMask(parts[i], components[i])) return DirMatch::kNo;
    return components.size() >= parts.size() ? DirMatch::kNamed : DirMatch::kLeadsInto;
}

bool FileSelected(const JobRecord& job, std::string_view name) {
    bool any = false, matched = false;
    for (int slot = 1; slot <= JobRecord::kSlots; ++slot) {
        const std::string mask = WireText(job.FileMask(slot));
        if (mask.empty()) continue;
        any = true;
        if (MatchesFileMask(mask, name)) matched = true;
    }
    if (!any) return true;  // no masks: every file
    return job.FileMode() == 0 ? !matched : matched;
}

DirSelection SelectDirectory(const JobRecord& job, const std::vector<std::string>& below) {
    bool any = false, named = false, leadsInto = false;
    for (int slot = 1; slot <= JobRecord::kSlots; ++slot) {
        const std::string pattern = WireText(job.Directory(slot));
        if (pattern.empty()) continue;
        any = true;
        DirMatch m = MatchDirPattern(pattern, below);
        named = named || m == DirMatch::kNamed;
        leadsInto = leadsInto || m == DirMatch::kLeadsInto;
    }
    if (!any) return DirSelection::kTake;
    // A pattern that only leads into this directory must not skip it: what it names lies deeper.
    if (job.DirMode() == 0) return named ? DirSelection::kSkip : DirSelection::kTake;
    // One slot naming the directory outweighs another leading through it: with "USERS" and
    // "USERS\BOB", USERS is taken whole.
    if (named) return DirSelection::kTake;
    return leadsInto ? DirSelection::kPassThrough : DirSelection::kSkip;
}

}  // namespace qm::server
