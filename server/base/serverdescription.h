#pragma once
// The server description: the file that tells qmserver its name, endpoints, volumes,
// bindery objects, connection table, NLM and state directory. Same syntax as the
// workstation description: one entry a line, '#' starts a comment, blanks separate
// words, a word in double quotes may hold blanks ('\"' is a quote, '\\' a backslash), keywords
// in any case.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/datagramseal.h"

namespace qm::server {

struct Endpoint {
    std::uint32_t ipv4 = 0x7F000001;
    std::uint16_t port = 0;
    bool operator==(const Endpoint&) const = default;
};

// Ways to make the NLM misbehave, for tests.
struct Misbehaviour {
    bool silent = false;
    std::uint32_t lateMs = 0;
    std::uint32_t dropEvery = 0;  // 0: drop nothing
    bool garble = false;
    bool stray = false;
    bool operator==(const Misbehaviour&) const = default;
};

// The scan engine's limits, clamd's defaults. 0 lifts a limit.
struct ScanLimits {
    std::uint64_t maxFileSize = 100ull << 20;  // a larger file is not scanned
    std::uint64_t maxScanSize = 400ull << 20;  // at most this much data is scanned from one file and its contents
    std::uint32_t maxRecursion = 17;           // archives within archives
    std::uint32_t maxFiles = 10000;            // files taken from one archive
    bool operator==(const ScanLimits&) const = default;
};

struct ServerDescription {
    struct Volume {
        std::string name;  // upper case without the colon
        std::string hostDirectory;
        int line = 0;  // where the description names it
        // The same volume wherever its line stands (a reload compares them).
        bool operator==(const Volume& other) const { return name == other.name && hostDirectory == other.hostDirectory; }
    };
    struct Connection {
        std::uint8_t number = 0;
        std::string user;  // empty: attached, not logged in
        Endpoint station;
        // The key the station seals its datagrams with; none: "key none", plain datagrams.
        std::optional<host::SealKey> key;
        int line = 0;  // where the description names it
        bool operator==(const Connection& other) const {
            return number == other.number && user == other.user && station == other.station && key == other.key;
        }
    };
    struct Nlm {
        Endpoint endpoint;
        std::uint16_t socket = 0x8374;
        bool operator==(const Nlm&) const = default;
    };

    std::string name;
    Endpoint listen;
    std::uint32_t network = 1;
    std::vector<Volume> volumes;
    std::vector<std::string> users;
    std::vector<std::string> groups;
    std::vector<Connection> connections;
    std::optional<Nlm> nlm;
    std::string password;  // upper case, at most 8 characters
    bool accessMonitoring = false;
    std::vector<Nlm> deadNlms;
    std::string stateDirectory;  // empty: nothing survives a restart
    int stateLine = 0;
    unsigned scanners = 0;       // jobs walking at once and scanning threads; 0: the CPUs
    std::vector<std::string> signatures;  // database directories or files; empty: the machine's or the test signature
    ScanLimits limits;
    std::string scratchDirectory;  // empty: the state directory's scratch/ (or a private one without a state line)
    int scratchLine = 0;
    bool cleanCache = true;        // clean verdicts of unchanged files are kept
    Misbehaviour misbehaviour;
    // Not a line: the program that compiles the engine and scans in processes of its own
    // (qmserver sets its own binary); empty: the engine is this process's.
    std::string engineProgram;

    // The connection of that number, or null.
    const Connection* FindConnection(std::uint8_t number) const;
};

// Parses the text; on a malformed line gives nothing and "FILE:LINE: why" in error.
std::optional<ServerDescription> ParseServerDescription(const std::string& text, const std::string& fileName,
                                                        std::string& error);
// Reads and parses the file; warnings (a password in a file others can read, a connection
// with "key none") are added. A file that holds a key and that group or others may read is
// refused.
std::optional<ServerDescription> LoadServerDescription(const std::string& path, std::string& error,
                                                       std::vector<std::string>& warnings);
// At start: false and "FILE:LINE: why" for a volume or state directory that is not there
// (a directory missing would only fail later, job by job). A reload takes neither line.
bool CheckServerDirectories(const ServerDescription& description, const std::string& path, std::string& error);

}  // namespace qm::server
