/*
 * Turns a workstation description into a WorkstationDescription, or builds a default one when
 * there is no file. LoadWorkstation chooses the source; ReadWorkstationFile reads the text, finds
 * the base for relative directories and refuses exposed keys; ParseWorkstation does the rest
 * without touching the file system. Parsing has two stages: each line is checked and stored as it
 * comes, then references between servers, volumes, maps and drives are resolved, so those lines
 * may stand in any order. Names are put in upper case on entry, which lets later comparisons be
 * exact. The first fault ends the parse and leaves the result without a description.
 */
#include "platform/workstationfile.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "host/descriptionfile.h"
#include "wire/descriptionwords.h"
#include "wire/ipx.h"
#include "wire/numbertext.h"
#include "wire/uppercase.h"

namespace qm {
namespace {

constexpr std::size_t kMaxServers = 8;

std::string Upper(std::string_view s) { return UpperAscii(s); }

// Takes exactly a letter and a colon: "c:" gives 'C', while "C" and "C:\" are refused. The output
// is written only on success.
bool DriveLetter(const std::string& word, char& letter) {
    if (word.size() != 2 || word[1] != ':') return false;
    char c = Upper(word)[0];
    if (c < 'A' || c > 'Z') return false;
    letter = c;
    return true;
}

// ParseUnsigned gets the upper bound, and the lower one is checked here. On failure value keeps
// what it had.
bool Number(const std::string& word, unsigned long low, unsigned long high, unsigned long& value, int base = 10) {
    const auto number = ParseUnsigned(word, high, base);
    if (!number || *number < low) return false;
    value = static_cast<unsigned long>(*number);
    return true;
}

bool Ipv4(const std::string& word) {
    std::uint32_t ignored = 0;
    return ParseIpv4(word, ignored);
}

// "FS1/SYS:" or "FS1\SYS:rest" into server, volume with its colon, and what follows.
bool ServerVolume(const std::string& word, std::string& server, std::string& volume, std::string& rest) {
    auto colon = word.find(':');
    if (colon == std::string::npos) return false;
    std::string head = word.substr(0, colon);
    auto slash = head.find_first_of("/\\");
    // Both names must be there, so "/SYS:" and "FS1/:" are refused.
    if (slash == std::string::npos || slash == 0 || slash + 1 >= head.size()) return false;
    server = Upper(head.substr(0, slash));
    volume = Upper(head.substr(slash + 1)) + ":";
    rest = Upper(word.substr(colon + 1));
    while (!rest.empty() && (rest[0] == '\\' || rest[0] == '/')) rest.erase(0, 1);
    return true;
}

// With base "/etc/qm", "vol" becomes "/etc/qm/vol" and "/srv/vol" stays as it is. An empty base
// leaves a relative word relative.
std::string HostDirectory(const std::string& word, const std::string& base) {
    if (!word.empty() && word[0] == '/') return word;
    return base.empty() ? word : base + "/" + word;
}

// "C:" and "C:\QM" pass, but "C:QM" does not: whatever follows the colon must begin with a
// backslash.
bool IsDosPath(const std::string& word) {
    char letter;
    return word.size() >= 2 && DriveLetter(word.substr(0, 2), letter) &&
           (word.size() == 2 || word[2] == '\\');
}

bool IsWritableDirectory(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && ::access(path.c_str(), W_OK) == 0;
}

// "/usr/bin/qm" gives "/usr/bin", "/qm" gives "/", and a bare "qm" gives ".", so the result can
// always be joined with a further "/" and name.
std::string DirectoryOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Writes beside the target and then renames, so a copy that stops midway leaves nothing under the
// final name that a later run would take for the finished file.
bool CopyFile(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    if (!in) return false;
    std::string temporary = to + ".part";
    {
        // The stream lives only in this block, so its file is closed before the rename.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << in.rdbuf();
        // An empty source ends here too, since inserting a stream buffer that yields no characters
        // sets the fail bit.
        if (!out) {
            ::unlink(temporary.c_str());
            return false;
        }
    }
    return ::rename(temporary.c_str(), to.c_str()) == 0;
}

// Expects an absolute path, as each part is joined after a slash: "/home/u/data" tries /home,
// /home/u and /home/u/data in turn. A part that exists already is no failure.
bool MakeDirectories(const std::string& path) {
    std::string sofar;
    std::stringstream parts(path);
    std::string part;
    if (!path.empty() && path[0] == '/') sofar = "";
    while (std::getline(parts, part, '/')) {
        if (part.empty()) continue;
        sofar += "/" + part;
        if (::mkdir(sofar.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

}  // namespace

// Needs no file access, so directories named in the text are not checked for existence here. A
// repeated home, current, ipx or shell line replaces the earlier one, while a second printer line
// or a drive letter used twice is a fault.
WorkstationResult ParseWorkstation(std::string_view text, const std::string& fileName, const std::string& baseDirectory) {
    WorkstationDescription d;
    std::set<char> letters;
    struct PendingMap {
        std::size_t index;
        int line;
    };
    // References wait here until all lines are read. They hold indexes because the vectors may
    // move their elements as they grow, and the line number lets a late fault still name its own
    // line.
    std::vector<PendingMap> pendingMaps;
    std::vector<std::pair<std::size_t, int>> pendingVolumes;
    std::vector<std::string> warnings;
    bool printerSeen = false;

    int lineNumber = 0;
    std::size_t start = 0;
    auto fail = [&](int line, const std::string& why) {
        WorkstationResult r;
        r.error = fileName + ":" + std::to_string(line) + ": " + why;
        return r;
    };
    // The bound is inclusive so that the empty text after a final newline, or an empty file, still
    // passes through once as a blank line.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        std::vector<std::string> w;
        if (!SplitDescriptionWords(line, w)) return fail(lineNumber, "a quoted word has no closing quote");
        if (w.empty()) {
            if (end == text.size()) break;
            continue;
        }
        const std::string keyword = Upper(w[0]);
        const std::size_t n = w.size();
        if (keyword == "HOME" || keyword == "CURRENT") {
            if (n != 2) return fail(lineNumber, "\"" + w[0] + "\" takes one DOS path");
            std::string path = Upper(w[1]);
            if (!IsDosPath(path)) return fail(lineNumber, "\"" + w[1] + "\" is not a DOS path such as C:\\QM");
            (keyword == "HOME" ? d.home : d.current) = path;
        } else if (keyword == "DRIVE") {
            WorkstationDescription::LocalDrive drive;
            // Either three words, or five with "label" as the fourth; a label with spaces has to
            // be quoted to count as one word.
            if (n != 3 && !(n == 5 && Upper(w[3]) == "LABEL"))
                return fail(lineNumber, "expected: drive X: DIRECTORY [label NAME]");
            if (!DriveLetter(w[1], drive.letter)) return fail(lineNumber, "\"" + w[1] + "\" is not a drive letter");
            // Local and mapped drives share this set, so one letter cannot serve both a drive line
            // and a map line.
            if (!letters.insert(drive.letter).second) return fail(lineNumber, "drive " + w[1] + " is described twice");
            drive.hostDirectory = HostDirectory(w[2], baseDirectory);
            // A longer label is cut to 11 characters, not refused.
            if (n == 5) drive.label = Upper(w[4]).substr(0, 11);
            d.drives.push_back(drive);
        } else if (keyword == "SERVER") {
            if (n < 3) return fail(lineNumber, "expected: server NAME HOST:PORT [connection N] [network XXXXXXXX] key HEX|none");
            if (d.servers.size() == kMaxServers) return fail(lineNumber, "more than 8 servers");
            WorkstationDescription::Server server;
            server.name = Upper(w[1]);
            if (server.name.size() > 47) return fail(lineNumber, "a server name has at most 47 characters");
            for (const auto& s : d.servers)
                if (s.name == server.name) return fail(lineNumber, "server " + server.name + " is described twice");
            // The last colon separates the port, and the host before it must not be empty. Whether
            // the host is a usable address is not checked here; the shell parses it as IPv4 when
            // it sends.
            auto colon = w[2].rfind(':');
            unsigned long port = 0;
            if (colon == std::string::npos || colon == 0 || !Number(w[2].substr(colon + 1), 1, 65535, port))
                return fail(lineNumber, "\"" + w[2] + "\" is not HOST:PORT");
            server.host = w[2].substr(0, colon);
            server.port = static_cast<std::uint16_t>(port);
            bool keyed = false, networkNamed = false;
            // Options come in pairs of name and value, in any order. The check for a missing value
            // must precede every use of w[i + 1].
            for (std::size_t i = 3; i < n; i += 2) {
                std::string option = Upper(w[i]);
                if (i + 1 >= n) return fail(lineNumber, "\"" + w[i] + "\" needs a value");
                unsigned long v = 0;
                if (option == "CONNECTION") {
                    if (!Number(w[i + 1], 1, 255, v)) return fail(lineNumber, "a connection number is 1 to 255");
                    server.connection = static_cast<std::uint8_t>(v);
                } else if (option == "NETWORK") {
                    // The length is fixed as well as the range, so leading zeros must be written:
                    // "0000002A" is 42, while "2A" is refused.
                    if (w[i + 1].size() != 8 || !Number(w[i + 1], 0, 0xFFFFFFFFul, v, 16))
                        return fail(lineNumber, "a network number is 8 hexadecimal digits");
                    server.network = static_cast<std::uint32_t>(v);
                    networkNamed = true;
                } else if (option == "KEY") {
                    // The word itself is never repeated: it may be a key with one digit wrong.
                    if (Upper(w[i + 1]) != "NONE" && !(server.key = host::ParseSealKey(w[i + 1])))
                        return fail(lineNumber, "a key is 64 hexadecimal digits (qmsetup --new-key makes one) or none");
                    // Kept apart from server.key because "key none" also counts as an answer but
                    // leaves the key empty.
                    keyed = true;
                } else {
                    return fail(lineNumber, "unknown server option \"" + w[i] + "\"");
                }
            }
            if (!keyed) return fail(lineNumber, "a server line ends with key HEX, or key none for plain datagrams");
            // The key of an IPX datagram is the one of the server line with its network.
            if (server.key && !networkNamed) return fail(lineNumber, "a server line with a key names its network");
            // Plain servers may share a network number, as when several leave it at 0. Once either
            // of two servers has a key, equal numbers would leave the choice of key ambiguous.
            for (const auto& s : d.servers)
                if (s.network == server.network && (s.key || server.key))
                    return fail(lineNumber, "servers " + s.name + " and " + server.name + " have one network");
            if (!server.key)
                warnings.push_back(fileName + ":" + std::to_string(lineNumber) + ": server " + server.name +
                                   " has key none: its datagrams are plain");
            // The position in this vector becomes the connection ID less one, so the order of
            // server lines matters, and the first is the fallback connection.
            d.servers.push_back(server);
        } else if (keyword == "VOLUME") {
            WorkstationDescription::Volume volume;
            std::string rest;
            // A volume line names the whole volume, so anything after the colon other than slashes
            // is a fault.
            if (n != 3 || !ServerVolume(w[1], volume.server, volume.volume, rest) || !rest.empty())
                return fail(lineNumber, "expected: volume SERVER/VOLUME: DIRECTORY");
            volume.hostDirectory = HostDirectory(w[2], baseDirectory);
            d.volumes.push_back(volume);
            pendingVolumes.emplace_back(d.volumes.size() - 1, lineNumber);
        } else if (keyword == "MAP") {
            WorkstationDescription::Map map;
            if (n != 3) return fail(lineNumber, "expected: map X: SERVER/VOLUME:[PATH]");
            if (!DriveLetter(w[1], map.letter)) return fail(lineNumber, "\"" + w[1] + "\" is not a drive letter");
            if (!letters.insert(map.letter).second) return fail(lineNumber, "drive " + w[1] + " is described twice");
            if (!ServerVolume(w[2], map.server, map.volume, map.path))
                return fail(lineNumber, "\"" + w[2] + "\" is not SERVER/VOLUME:[PATH]");
            d.maps.push_back(map);
            pendingMaps.push_back({d.maps.size() - 1, lineNumber});
        } else if (keyword == "IPX") {
            // Checking the address now gives a message with its line; the shell, given one it
            // cannot parse, would just keep its socket closed.
            if (n != 2 || !Ipv4(w[1])) return fail(lineNumber, "expected: ipx A.B.C.D");
            d.ipxAddress = w[1];
        } else if (keyword == "PRINTER") {
            if (printerSeen) return fail(lineNumber, "the printer is described twice");
            printerSeen = true;
            // The bar must be a word of its own. What follows is stored as separate arguments and,
            // unlike a printer file, is not joined to the base directory.
            if (n >= 2 && w[1] == "|") {
                if (n < 3) return fail(lineNumber, "a printer command is missing after \"|\"");
                d.printerCommand.assign(w.begin() + 2, w.end());
            } else if (n == 2) {
                d.printerFile = HostDirectory(w[1], baseDirectory);
            } else {
                return fail(lineNumber, "expected: printer FILE, or printer | COMMAND ARGUMENTS");
            }
        } else if (keyword == "SHELL") {
            if (n != 2) return fail(lineNumber, "expected: shell PROGRAM");
            d.shell = w[1];
        } else {
            return fail(lineNumber, "unknown keyword \"" + w[0] + "\"");
        }
        if (end == text.size()) break;
    }

    auto known = [&](const std::string& name) {
        for (const auto& s : d.servers)
            if (s.name == name) return true;
        return false;
    };
    for (const auto& [index, line] : pendingVolumes)
        if (!known(d.volumes[index].server))
            return fail(line, "server " + d.volumes[index].server + " is not described");
    for (const auto& m : pendingMaps) {
        const auto& map = d.maps[m.index];
        if (!known(map.server)) return fail(m.line, "server " + map.server + " is not described");
        bool volumeKnown = false;
        // Both server and volume must match, as SYS: on one server says nothing about SYS: on
        // another. The colon is part of both strings because both came through ServerVolume.
        for (const auto& v : d.volumes) volumeKnown |= v.server == map.server && v.volume == map.volume;
        if (!volumeKnown) return fail(m.line, "volume " + map.server + "/" + map.volume + " is not described");
    }
    if (d.home.empty()) d.home = "C:\\";
    // The default home needs its drive as well: an empty text ends here with "the home drive C: is
    // not described". Mapped letters count too, so home may lie on a server.
    if (!letters.count(d.home[0])) return fail(lineNumber, "the home drive " + d.home.substr(0, 2) + " is not described");
    if (!d.current.empty() && !letters.count(d.current[0]))
        return fail(lineNumber, "the current drive " + d.current.substr(0, 2) + " is not described");
    WorkstationResult r;
    r.description = std::move(d);
    r.warnings = std::move(warnings);
    return r;
}

// The file's own directory is found through realpath, so a description reached by a symbolic link
// takes relative directories from where the real file lies. Messages keep the path as it was
// given.
WorkstationResult ReadWorkstationFile(const std::string& path) {
    WorkstationResult r;
    bool othersMayRead = false;
    const auto text = ReadDescriptionFile(path, r.error, &othersMayRead);
    if (!text) return r;
    char real[PATH_MAX];
    std::string base = DirectoryOf(::realpath(path.c_str(), real) != nullptr ? std::string(real) : path);
    r = ParseWorkstation(*text, path, base);
    // Wide read permission matters only when a server line holds a key, so this has to follow the
    // parse. A description without keys is accepted even when others can read it.
    if (r.description && othersMayRead)
        for (const auto& server : r.description->servers)
            if (server.key) {
                r.description.reset();
                r.error = path + ": holds keys and can be read by group or others (chmod 600)";
                break;
            }
    return r;
}

WorkstationDescription DefaultWorkstation(const std::string& binaryDirectory, const std::string& workingDirectory,
                                          const std::string& dataHome) {
    WorkstationDescription d;
    std::string programDirectory = binaryDirectory;
    // An installed program (its help file in PREFIX/share/quillmar beside PREFIX/bin, or a
    // binary directory it cannot write) keeps its files in the user's data directory, never
    // in the prefix: root can write /usr/bin, but the job lists do not belong there.
    std::string installed = DirectoryOf(binaryDirectory) + "/share/quillmar/VERAZ.HLP";
    if (::access(installed.c_str(), F_OK) == 0 || !IsWritableDirectory(binaryDirectory)) {
        programDirectory = dataHome + "/quillmar";
        // The results of this and of the copy are not looked at: a failure does not stop the
        // default description from being returned.
        MakeDirectories(programDirectory);
        std::string help = programDirectory + "/VERAZ.HLP";
        // An existing help file is left alone, so the copy is made only while the data directory
        // has none.
        if (::access(help.c_str(), F_OK) != 0 && ::access(installed.c_str(), R_OK) == 0) CopyFile(installed, help);
    }
    WorkstationDescription::LocalDrive c;
    c.letter = 'C';
    c.hostDirectory = programDirectory;
    d.drives.push_back(c);
    d.home = "C:\\";
    d.current = "C:\\";
    char real[PATH_MAX];
    // Both paths are resolved so that a symbolic link in one does not hide that they are the same
    // place. If resolving fails, the path is compared as given.
    std::string root = ::realpath(programDirectory.c_str(), real) != nullptr ? std::string(real) : programDirectory;
    std::string work = ::realpath(workingDirectory.c_str(), real) != nullptr ? std::string(real) : workingDirectory;
    if (work == root) return d;
    // The character after the prefix must be a slash, or "/home/u/qmx" would pass as lying below
    // "/home/u/qm". A root of "/" already ends in its slash and is let through.
    if (work.size() > root.size() && work.compare(0, root.size(), root) == 0 && (root == "/" || work[root.size()] == '/')) {
        // With root "/home/u/qm", the directory "/home/u/qm/jobs/may" becomes C:\JOBS\MAY. Outside
        // the root the current directory stays C:\.
        std::string below = work.substr(root == "/" ? 1 : root.size() + 1);
        for (char& ch : below) ch = ch == '/' ? '\\' : ch;
        d.current = "C:\\" + Upper(below);
    }
    return d;
}

namespace {

// An absolute directory from the variable, else HOME + fallback.
std::string XdgDirectory(const Environment& environment, const char* variable, const char* fallback) {
    // An empty or relative value is treated as unset. If HOME is unset too, the fallback alone
    // remains, such as "/.config".
    if (auto xdg = environment.Variable(variable); xdg && !xdg->empty() && (*xdg)[0] == '/') return *xdg;
    auto home = environment.Variable("HOME");
    return (home ? *home : std::string()) + fallback;
}

}  // namespace

std::string UserWorkstationFile(const Environment& environment) {
    return XdgDirectory(environment, "XDG_CONFIG_HOME", "/.config") + "/quillmar/workstation.conf";
}

std::string InstalledHelpFile(const std::string& binaryDirectory) {
    // The installed place comes first, so it wins when both files can be read.
    for (const std::string& candidate :
         {DirectoryOf(binaryDirectory) + "/share/quillmar/VERAZ.HLP", binaryDirectory + "/VERAZ.HLP"})
        if (::access(candidate.c_str(), R_OK) == 0) return candidate;
    return {};
}

WorkstationResult LoadWorkstation(const Environment& environment) {
    WorkstationResult r;
    // A set variable is final: if its file cannot be read or parsed, that error is returned and no
    // other source is tried. An empty value counts as unset.
    if (auto path = environment.Variable("QM_WORKSTATION"); path && !path->empty()) {
        r = ReadWorkstationFile(*path);
    } else if (const std::string own = UserWorkstationFile(environment); ::access(own.c_str(), F_OK) == 0) {
        // The test above asks only whether the file exists, so one that exists but cannot be read
        // gives an error instead of silently bringing up the defaults.
        r = ReadWorkstationFile(own);
    } else {
        return LoadDefaultWorkstation(environment);
    }
    // A failed result has no description to write into, hence the test.
    if (r.Ok()) r.description->installedHelpFile = InstalledHelpFile(DirectoryOf(environment.ProgramPath()));
    return r;
}

WorkstationResult LoadDefaultWorkstation(const Environment& environment) {
    const std::string dataHome = XdgDirectory(environment, "XDG_DATA_HOME", "/.local/share");
    char cwd[PATH_MAX];
    std::string working = ::getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) : std::string("/");
    WorkstationResult r;
    r.description = DefaultWorkstation(DirectoryOf(environment.ProgramPath()), working, dataHome);
    r.description->installedHelpFile = InstalledHelpFile(DirectoryOf(environment.ProgramPath()));
    return r;
}

}  // namespace qm
