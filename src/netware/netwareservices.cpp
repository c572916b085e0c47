/*
 * Answers questions about network drives and attached servers from the shell's tables, and passes
 * NetWare requests to the shell. The outcome of a request is left in NetWareFailed and
 * NetWareCompletion, which the next request overwrites, so callers must read them in between.
 */
#include "netware/netwareservices.h"

#include <string>

#include "wire/ncplite.h"
#include "wire/uppercase.h"

namespace qm {

void NetWareServices::NetWareStartup() {
    trace_.Begin("NETSVC");
    trace_.Done();
}

bool NetWareServices::ShellPresent() { return ipx_.Present() && GetConnectionNumber() != 0; }

// For "\\FS1\SYS\USERS\BOB" the server is "FS1" and the volume path "SYS:USERS\BOB"; the backslash
// after the volume turns into the colon. A root of two characters or fewer gives an empty server
// and ":".
void NetWareServices::GetDriveServerPath(char drive, PathText& server, PathText& volumePath) {
    std::string canonical = shell_.CanonicalRoot(drive);
    // "\\SERVER\VOLUME\PATH": drop the two leading characters, the server ends at a backslash.
    std::string rest = canonical.size() > 2 ? canonical.substr(2) : std::string();
    std::size_t slash = rest.find('\\');
    server = PathText(rest.substr(0, slash));
    rest = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
    std::size_t next = rest.find('\\');
    if (next != std::string::npos)
        rest[next] = ':';
    else
        rest += ':';
    volumePath = PathText(rest);
}

void NetWareServices::NetWareRequest(std::uint8_t function, std::span<std::uint8_t> request, std::span<std::uint8_t> reply) {
    if (request.size() >= 2) SetBufferLength(request.data(), 256);
    if (reply.size() >= 2) SetBufferLength(reply.data(), 256);
    NetWareShell::Outcome outcome = shell_.Request(function, request, reply);
    NetWareFailed = outcome.carry;
    NetWareCompletion = outcome.al;
}

std::uint8_t NetWareServices::FindServerConnection(std::string_view name, std::uint32_t* network) {
    const std::string upper = UpperAscii(name);
    const auto& ids = shell_.ConnectionIds();
    const auto& names = shell_.ServerNames();
    // Both tables share one index. A slot counts only when its first byte is 0xFF, and slot 0 is
    // connection ID 1. The wanted name is upper-cased while the entries are compared as stored;
    // without a match, network stays unchanged.
    for (int i = 0; i < NetWareShell::kSlots; ++i) {
        const std::uint8_t* slot = ids.data() + i * NetWareShell::kConnectionEntrySize;
        if (slot[0] != 0xFF) continue;
        const std::uint8_t* entry = names.data() + i * NetWareShell::kNameEntrySize;
        std::string entryName;
        // A name may fill its entry with no closing zero, so the entry size bounds the loop too.
        for (std::size_t k = 0; k < NetWareShell::kNameEntrySize && entry[k] != 0; ++k) entryName.push_back(static_cast<char>(entry[k]));
        if (entryName != upper) continue;
        if (network) *network = ReadBigEndian32(slot + 2);
        return static_cast<std::uint8_t>(i + 1);
    }
    return 0;
}

bool NetWareServices::SelectServer(std::string_view name) {
    std::uint8_t id = FindServerConnection(name);
    SetPreferredConnection(id);
    return GetDefaultConnection() == id;
}

}  // namespace qm
