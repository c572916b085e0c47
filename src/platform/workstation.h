#pragma once
// The workstation description: drives, servers, volumes, mapped drives, this station's
// IPX address, the printer and the shell, as read from the file named by QM_WORKSTATION
// (or the defaults without it). The parser lives beside this header.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/datagramseal.h"

namespace qm {

struct WorkstationDescription {
    struct LocalDrive {
        char letter = 'C';          // upper case
        std::string hostDirectory;  // absolute host path
        std::string label;          // empty: "No label"
    };
    struct Server {
        std::string name;           // upper case
        std::string host;           // NCP-lite endpoint
        std::uint16_t port = 0;
        std::uint8_t connection = 1;  // this workstation's connection number there
        std::uint32_t network = 0;    // the server's network number
        // The key this connection's datagrams are sealed with; none: "key none", plain.
        std::optional<host::SealKey> key;
    };
    struct Volume {
        std::string server;         // upper case
        std::string volume;         // upper case, with its colon: "SYS:"
        std::string hostDirectory;
    };
    struct Map {
        char letter = 'F';
        std::string server;         // upper case
        std::string volume;         // "SYS:"
        std::string path;           // DOS path inside the volume, "" or "USERS\BOB"
    };

    std::string home;               // program directory, DOS form ("C:\QM")
    std::vector<LocalDrive> drives;
    std::string current;            // DOS form; empty = home
    std::vector<Server> servers;    // connection slots 1..8 in order; the first is primary
    std::vector<Volume> volumes;
    std::vector<Map> maps;
    std::string ipxAddress = "127.0.0.1";
    // PRN: a host file appended to, or a command fed on stdin (argument vector, no shell).
    std::string printerFile;
    std::vector<std::string> printerCommand;
    std::string shell = "/bin/sh";  // what C:\COMMAND.COM starts
    // The help file of the program's install (a host path; empty: none), read as the
    // program directory's VERAZ.HLP while that directory has none of its own.
    std::string installedHelpFile;
};

}  // namespace qm
