/*
 * Reads the server's description, one entry to a line, and checks it against the disk.
 * LoadServerDescription() reads the file, ParseServerDescription() splits it into lines and words,
 * and ParseLine() puts each entry into the ServerDescription; the loader then weighs keys and the
 * password against who may read the file. CheckServerDirectories() is a separate step that needs a
 * parsed description, and uses the line numbers kept in it to say where a bad directory was named.
 * Each step stops at its first error and leaves the text in error.
 */
#include "server/base/serverdescription.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <sstream>

#include "host/descriptionfile.h"
#include "host/uniquefd.h"
#include "wire/descriptionwords.h"
#include "wire/ipx.h"
#include "wire/numbertext.h"
#include "wire/uppercase.h"

namespace qm::server {
namespace {

constexpr std::uint64_t kMaxScanners = 256;

// Writes to out only on success, so a caller's value survives a refused number.
bool ParseNumber(const std::string& s, int base, std::uint64_t max, std::uint64_t& out) {
    const auto value = ParseUnsigned(s, max, base);
    if (!value) return false;
    out = *value;
    return true;
}

bool ParseEndpoint(const std::string& s, Endpoint& e) {
    std::size_t colon = s.rfind(':');
    std::uint64_t port = 0;
    if (colon == std::string::npos || !ParseIpv4(s.substr(0, colon), e.ipv4) || !ParseNumber(s.substr(colon + 1), 10, 65535, port))
        return false;
    e.port = static_cast<std::uint16_t>(port);
    return true;
}

// "socket HEX" and the other words that may follow an nlm's endpoint.
bool ParseNlmWords(const std::vector<std::string>& w, bool live, ServerDescription& d, ServerDescription::Nlm& nlm,
                   std::string& why) {
    // Words 0 and 1 are the entry and its endpoint. A word with a value steps i over it; one whose
    // value is absent matches no branch and ends as an unknown word. With live false (a dead-nlm)
    // only "socket" is taken.
    for (std::size_t i = 2; i < w.size(); ++i) {
        const std::string key = LowerAscii(w[i]);
        const bool hasValue = i + 1 < w.size();
        std::uint64_t n = 0;
        if (key == "socket" && hasValue) {
            // The comma form sets the message and then returns false; it is used throughout the
            // parser. i has already moved on, so w[i] is the value and not the word "socket".
            if (!ParseNumber(w[++i], 16, 0xFFFF, n)) return why = "bad socket number \"" + w[i] + "\"", false;
            nlm.socket = static_cast<std::uint16_t>(n);
        } else if (live && key == "password" && hasValue) {
            // Kept in capitals, so its case in the file doesn't matter. It goes into the
            // description itself and not into the nlm's own record, and the message below doesn't
            // repeat it.
            d.password = UpperAscii(w[++i]);
            if (d.password.size() > 8) return why = "the password is longer than 8 characters", false;
        } else if (live && key == "access-monitoring" && hasValue) {
            const std::string v = LowerAscii(w[++i]);
            if (v != "yes" && v != "no") return why = "access-monitoring is yes or no", false;
            d.accessMonitoring = v == "yes";
        } else if (live && key == "silent") {
            d.misbehaviour.silent = true;
        } else if (live && key == "garble") {
            d.misbehaviour.garble = true;
        } else if (live && key == "stray") {
            d.misbehaviour.stray = true;
        } else if (live && key == "late" && hasValue) {
            if (!ParseNumber(w[++i], 10, 600000, n)) return why = "bad delay \"" + w[i] + "\"", false;
            d.misbehaviour.lateMs = static_cast<std::uint32_t>(n);
        } else if (live && key == "drop-every" && hasValue) {
            // The range passed to ParseNumber() has no lower end, so zero is refused on its own,
            // as for connection numbers and scanners below.
            if (!ParseNumber(w[++i], 10, 1000000, n) || n == 0) return why = "bad count \"" + w[i] + "\"", false;
            d.misbehaviour.dropEvery = static_cast<std::uint32_t>(n);
        } else {
            return why = "unknown word \"" + w[i] + "\"", false;
        }
    }
    return true;
}

// A byte count with an optional K, M or G (binary) after it: "100M". Below 4G, the
// engine's own bound.
bool ParseSize(const std::string& s, std::uint64_t& out) {
    // A unit still at 1 after the switch means there was no letter to take off.
    std::uint64_t unit = 1;
    std::string digits = s;
    if (!digits.empty()) {
        switch (digits.back()) {
        case 'k': case 'K': unit = 1ull << 10; break;
        case 'm': case 'M': unit = 1ull << 20; break;
        case 'g': case 'G': unit = 1ull << 30; break;
        default: break;
        }
        if (unit != 1) digits.pop_back();
    }
    std::uint64_t n = 0;
    // Dividing the bound by the unit keeps the product below 4G: for M it is 4095, so "4095M"
    // passes and "4096M" is refused before any multiplication.
    if (!ParseNumber(digits, 10, 0xFFFFFFFFull / unit, n)) return false;
    out = n * unit;
    return true;
}

// "limits max-file 100M max-scan 400M max-recursion 17 max-files 10000", any of them.
bool ParseLimits(const std::vector<std::string>& w, ScanLimits& limits, std::string& why) {
    // The entry's own word plus whole pairs is an odd count: "limits max-file 100M" is 3 words.
    // "limits" alone is refused.
    if (w.size() < 3 || w.size() % 2 == 0) return why = "limits takes pairs of a name and a value", false;
    // A limit named twice keeps the later value, and a second limits line changes only the limits
    // it names.
    for (std::size_t i = 1; i + 1 < w.size(); i += 2) {
        const std::string key = LowerAscii(w[i]);
        const std::string& value = w[i + 1];
        std::uint64_t n = 0;
        if (key == "max-file" || key == "max-scan") {
            if (!ParseSize(value, n)) return why = "bad size \"" + value + "\" (a number below 4G, K, M or G after it)", false;
            (key == "max-file" ? limits.maxFileSize : limits.maxScanSize) = n;
        } else if (key == "max-recursion" || key == "max-files") {
            if (!ParseNumber(value, 10, 0xFFFFFFFFull, n)) return why = "bad count \"" + value + "\"", false;
            (key == "max-recursion" ? limits.maxRecursion : limits.maxFiles) = static_cast<std::uint32_t>(n);
        } else {
            return why = "unknown limit \"" + w[i] + "\" (max-file, max-scan, max-recursion, max-files)", false;
        }
    }
    return true;
}

// Needs at least one word; the caller skips empty lines. A repeated entry with a single value
// replaces the earlier one, volumes, users, groups, connections, signatures and dead-nlms add up,
// and a second nlm is an error. On false, why holds the reason and d may be half changed.
bool ParseLine(const std::vector<std::string>& w, ServerDescription& d, std::string& why) {
    const std::string key = LowerAscii(w[0]);
    // n counts the entry's own word too, so want(2) asks for one value and the message says n - 1.
    const auto want = [&](std::size_t n) {
        if (w.size() == n) return true;
        why = key + " takes " + std::to_string(n - 1) + " value" + (n == 2 ? "" : "s");
        return false;
    };
    std::uint64_t n = 0;
    if (key == "server") {
        if (!want(2)) return false;
        d.name = UpperAscii(w[1]);
        if (d.name.empty() || d.name.size() > 47) return why = "a server name has 1 to 47 characters", false;
    } else if (key == "listen") {
        if (!want(2)) return false;
        if (!ParseEndpoint(w[1], d.listen)) return why = "bad endpoint \"" + w[1] + "\" (IPv4:PORT)", false;
    } else if (key == "network") {
        if (!want(2)) return false;
        // The length is checked apart from the value: "1A" is a valid number but has to be written
        // "0000001A".
        if (w[1].size() != 8 || !ParseNumber(w[1], 16, 0xFFFFFFFF, n)) return why = "a network number is 8 hex digits", false;
        d.network = static_cast<std::uint32_t>(n);
    } else if (key == "volume") {
        if (!want(3)) return false;
        std::string name = UpperAscii(w[1]);
        // Two characters are the least, a letter and the colon. The colon is then dropped, so
        // "SYS:" is stored as "SYS", while the host directory keeps its case.
        if (name.size() < 2 || name.back() != ':') return why = "a volume name ends in a colon", false;
        name.pop_back();
        d.volumes.push_back({name, w[2]});
    } else if (key == "user" || key == "group") {
        if (!want(2)) return false;
        if (w[1].empty() || w[1].size() > 47) return why = "a bindery name has 1 to 47 characters", false;
        (key == "user" ? d.users : d.groups).push_back(UpperAscii(w[1]));
    } else if (key == "connection") {
        // The six words are the entry, number, user, endpoint, the word "key" and the key or
        // "none".
        if (w.size() != 6 || LowerAscii(w[4]) != "key")
            return why = "expected: connection NUMBER USER IPV4:PORT key HEX (or key none)", false;
        ServerDescription::Connection c;
        if (!ParseNumber(w[1], 10, 255, n) || n == 0) return why = "a connection number is 1 to 255", false;
        c.number = static_cast<std::uint8_t>(n);
        // A "-" means a connection without a user and is stored as an empty name.
        c.user = w[2] == "-" ? "" : UpperAscii(w[2]);
        if (!ParseEndpoint(w[3], c.station)) return why = "bad station \"" + w[3] + "\" (IPv4:PORT)", false;
        // The word itself is never repeated: it may be a key with one digit wrong.
        if (LowerAscii(w[5]) != "none" && !(c.key = host::ParseSealKey(w[5])))
            return why = "a key is 64 hexadecimal digits (qmsetup --new-key makes one) or none", false;
        // FindConnection() returns the first match, so a second connection with the same number
        // could never be found.
        for (const auto& other : d.connections)
            if (other.number == c.number) return why = "connection " + w[1] + " is listed twice", false;
        d.connections.push_back(c);
    } else if (key == "nlm" || key == "dead-nlm") {
        if (w.size() < 2) return why = key + " needs an endpoint", false;
        ServerDescription::Nlm nlm;
        if (!ParseEndpoint(w[1], nlm.endpoint)) return why = "bad endpoint \"" + w[1] + "\" (IPv4:PORT)", false;
        if (!ParseNlmWords(w, key == "nlm", d, nlm, why)) return false;
        if (key == "nlm") {
            // The second nlm's words have already changed d at this point, but the refusal makes
            // ParseServerDescription() drop the whole description.
            if (d.nlm) return why = "only one nlm", false;
            d.nlm = nlm;
        } else {
            d.deadNlms.push_back(nlm);
        }
    } else if (key == "scanners") {
        if (!want(2)) return false;
        if (!ParseNumber(w[1], 10, kMaxScanners, n) || n == 0)
            return why = "scanners takes a number from 1 to " + std::to_string(kMaxScanners), false;
        d.scanners = static_cast<unsigned>(n);
    } else if (key == "state") {
        if (!want(2)) return false;
        d.stateDirectory = w[1];
    } else if (key == "signatures") {
        if (!want(2)) return false;
        if (w[1].empty()) return why = "signatures names a directory", false;
        // May be given several times; the directories keep the order of their lines.
        d.signatures.push_back(w[1]);
    } else if (key == "limits") {
        if (!ParseLimits(w, d.limits, why)) return false;
    } else if (key == "scratch") {
        if (!want(2)) return false;
        if (w[1].empty() || w[1][0] != '/') return why = "scratch names a directory by its absolute path", false;
        d.scratchDirectory = w[1];
    } else if (key == "clean-cache") {
        if (!want(2)) return false;
        const std::string value = LowerAscii(w[1]);
        if (value != "on" && value != "off") return why = "clean-cache takes on or off", false;
        d.cleanCache = value == "on";
    } else {
        return why = "unknown entry \"" + w[0] + "\"", false;
    }
    return true;
}

}  // namespace

// Gives null for a number that isn't listed. The pointer leads into connections, so it holds only
// while that vector is unchanged.
const ServerDescription::Connection* ServerDescription::FindConnection(std::uint8_t number) const {
    for (const auto& c : connections)
        if (c.number == number) return &c;
    return nullptr;
}

std::optional<ServerDescription> ParseServerDescription(const std::string& text, const std::string& fileName,
                                                        std::string& error) {
    ServerDescription d;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        // Empty lines count too, so the number in a message is the one an editor shows.
        ++number;
        std::vector<std::string> words;
        std::string why;
        // An empty why is the sign of a good line. It is set here for an open quote or by
        // ParseLine() for a bad entry, and one exit below reports both.
        if (!SplitDescriptionWords(line, words)) why = "a quote is not closed";
        else if (words.empty()) continue;
        else if (ParseLine(words, d, why)) {
            const std::string key = LowerAscii(words[0]);
            // ParseLine() doesn't know the line number, so it is added here; back() is the entry
            // this line has just appended.
            if (key == "volume") d.volumes.back().line = number;
            if (key == "state") d.stateLine = number;
            if (key == "scratch") d.scratchLine = number;
            if (key == "connection") d.connections.back().line = number;
        }
        if (!why.empty()) {
            error = fileName + ":" + std::to_string(number) + ": " + why;
            return std::nullopt;
        }
    }
    // The server line is the one entry that must be there; the others may be left out.
    if (d.name.empty()) {
        error = fileName + ": no server line";
        return std::nullopt;
    }
    return d;
}

// Checks in turn that the directories exist, that scratch is apart from what must be kept, and
// that the state lies in no volume. It reads the disk as it is now and changes nothing.
bool CheckServerDirectories(const ServerDescription& description, const std::string& path, std::string& error) {
    // True means there is a problem and error is filled. stat() follows links, so a link to a
    // directory is accepted.
    auto missing = [&](const std::string& directory, int line, const std::string& what) {
        struct stat st {};
        const bool found = stat(directory.c_str(), &st) == 0;
        if (found && S_ISDIR(st.st_mode)) return false;
        error = path + ":" + std::to_string(line) + ": " + what + " \"" + directory + "\": " +
                (found ? std::string("not a directory") : std::string(std::strerror(errno)));
        return true;
    };
    for (const auto& v : description.volumes)
        if (missing(v.hostDirectory, v.line, "volume " + v.name + ": directory")) return false;
    if (!description.stateDirectory.empty() && missing(description.stateDirectory, description.stateLine, "state directory"))
        return false;
    // What is in the scratch directory is removed at every start: it never holds a volume
    // or the state.
    if (!description.scratchDirectory.empty()) {
        const auto normal = [](const std::string& p) { return std::filesystem::path(p).lexically_normal().string() + "/"; };
        const std::string scratch = normal(description.scratchDirectory);
        // A volume may neither hold it nor lie in it; the state may hold it (STATE/scratch).
        const auto overlaps = [&](const std::string& other, bool mayHold) {
            // rfind(x, 0) == 0 asks whether the text starts with x. State "/var/qm" with scratch
            // "/var/qm/scratch" passes since mayHold is true; a volume "/var/qm" would be refused.
            const std::string o = normal(other);
            return (!mayHold && scratch.rfind(o, 0) == 0) || o.rfind(scratch, 0) == 0;
        };
        std::vector<std::pair<std::string, bool>> kept;
        for (const auto& v : description.volumes) kept.emplace_back(v.hostDirectory, false);
        if (!description.stateDirectory.empty()) kept.emplace_back(description.stateDirectory, true);
        for (const auto& [other, mayHold] : kept) {
            if (!overlaps(other, mayHold)) continue;
            error = path + ":" + std::to_string(description.scratchLine) + ": scratch directory \"" +
                    description.scratchDirectory + "\" holds or lies in \"" + other +
                    "\" (it is emptied at every start)";
            return false;
        }
    }
    if (description.stateDirectory.empty()) return true;
    // The NLM's own files are no station's to reach: not the state directory, nor one of
    // its parents, may be a volume's directory.
    using Identity = std::pair<dev_t, ino_t>;
    std::vector<Identity> roots;
    for (const auto& v : description.volumes) {
        struct stat st {};
        // A volume whose stat() fails still gets an entry, so that roots[i] and volumes[i] stay
        // the same volume. Device and inode are compared instead of names, so a link or another
        // spelling of the path makes no difference.
        roots.push_back(stat(v.hostDirectory.c_str(), &st) == 0 ? Identity{st.st_dev, st.st_ino} : Identity{});
    }
    host::UniqueFd dir(open(description.stateDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Each turn looks at one directory, beginning with the state directory itself, and climbs to
    // its parent. The condition refills st for the directory just reached.
    for (struct stat st {}; dir.Valid() && fstat(dir.Get(), &st) == 0;) {
        for (std::size_t i = 0; i < roots.size(); ++i) {
            if (roots[i] != Identity{st.st_dev, st.st_ino}) continue;
            const auto& volume = description.volumes[i];
            error = path + ":" + std::to_string(description.stateLine) + ": state directory \"" +
                    description.stateDirectory + "\": inside volume " + volume.name + ": (\"" + volume.hostDirectory + "\")";
            return false;
        }
        // Opening ".." from the descriptor finds the real parent, even when the configured path
        // went through a link.
        host::UniqueFd parent(openat(dir.Get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat up {};
        // The root directory is its own parent, so two equal identities mean the top is reached
        // and no volume was met.
        if (!parent.Valid() || fstat(parent.Get(), &up) != 0 || Identity{up.st_dev, up.st_ino} == Identity{st.st_dev, st.st_ino})
            break;
        dir = std::move(parent);
    }
    return true;
}

// Gives nothing, with error set, for a file that can't be read or parsed or that exposes a key.
// Warnings don't stop the load. The directories named in the file are not looked at here.
std::optional<ServerDescription> LoadServerDescription(const std::string& path, std::string& error,
                                                       std::vector<std::string>& warnings) {
    bool othersMayRead = false;
    const auto text = ReadDescriptionFile(path, error, &othersMayRead);
    if (!text) return std::nullopt;
    auto d = ParseServerDescription(*text, path, error);
    if (!d) return std::nullopt;
    for (const auto& c : d->connections) {
        // A key that others can read refuses the whole file, while an exposed password further
        // down only adds a warning.
        if (c.key && othersMayRead) {
            error = path + ":" + std::to_string(c.line) + ": holds a key and can be read by group or others (chmod 600)";
            return std::nullopt;
        }
        if (!c.key)
            warnings.push_back(path + ":" + std::to_string(c.line) + ": connection " + std::to_string(c.number) +
                               " has key none: its datagrams are plain" +
                               (c.station.ipv4 >> 24 == 127 ? ", and on this machine every local user may send them" : ""));
    }
    if (!d->password.empty() && othersMayRead)
        warnings.push_back(path + ": holds the NLM password and can be read by group or others (chmod 600)");
    return d;
}

}  // namespace qm::server
