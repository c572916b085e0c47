#include "files/dospaths.h"

#include <algorithm>

#include "files/textutils.h"
#include "wire/uppercase.h"

namespace qm {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Appends the components of a path to a rooted full name ("C:\" ...), resolving "." and
// ".." on the way; ".." at the root stays at the root. A cut happens at 255 and the
// caller cuts the result to 79.
void AppendComponents(Text& full, std::string_view path, std::size_t rootLength) {
    std::size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && IsSeparator(path[i])) ++i;
        std::size_t end = i;
        while (end < path.size() && !IsSeparator(path[end])) ++end;
        std::string_view component = path.substr(i, end - i);
        i = end;
        if (component.empty() || component == ".") continue;
        if (component == "..") {
            std::size_t n = full.Length();
            while (n > rootLength && full[n - 1] != '\\') --n;
            full.SetLength(n > rootLength ? n - 1 : rootLength);
            continue;
        }
        if (full.Length() > rootLength) full.Append('\\');
        full.Append(component);
    }
}

}  // namespace

PathText ExpandPath(DosPaths& dos, const PathText& path) {
    const std::string_view s = path.View();
    if (s.size() >= 2 && s[0] == '\\' && s[1] == '\\') return path;
    const std::size_t colon = s.find(':');
    // A volume name and its colon (SYS:, FS1/SYS:) are the server's business, not DOS's.
    if (colon != std::string_view::npos && colon >= 2 && colon <= 15) return path;

    char drive;
    std::string_view rest = s;
    if (colon == 1) {
        drive = UpperAscii(s[0]);
        rest = s.substr(2);
    } else {
        drive = UpperAscii(dos.CurrentDrive());
    }

    Text full;
    full.Append(drive);
    full.Append(":\\");
    const std::size_t rootLength = full.Length();
    if (rest.empty() || !IsSeparator(rest[0])) AppendComponents(full, dos.CurrentDirectory(drive), rootLength);
    AppendComponents(full, rest, rootLength);
    UpperCaseInPlace(full);
    return PathText(full);
}

PathText FindOnPath(DosPaths& dos, const PathText& name) {
    if (dos.IsFile(name)) return ExpandPath(dos, name);
    const std::optional<std::string> pathVariable = dos.PathVariable();
    if (!pathVariable) return PathText();
    std::string_view entries = *pathVariable;
    while (!entries.empty()) {
        const std::size_t end = std::min(entries.find(';'), entries.size());
        const std::string_view directory = entries.substr(0, end);
        entries.remove_prefix(end < entries.size() ? end + 1 : end);
        // An empty entry (a PATH ending in ";") names no directory.
        if (directory.empty()) continue;
        Text candidate(directory);
        if (candidate.Last() != '\\' && candidate.Last() != ':') candidate.Append('\\');
        candidate.Append(name);
        // A candidate cut to fit would name another file.
        if (candidate.Length() > PathText::kCapacity) continue;
        if (dos.IsFile(PathText(candidate))) return ExpandPath(dos, PathText(candidate));
    }
    return PathText();
}

PathText ProgramDirFile(DosPaths& dos, const PathText& name) {
    PathText file(DirectoryOf(dos.ProgramFile()));
    file.Append(name);
    return ExpandPath(dos, file);
}

}  // namespace qm
