#pragma once
// The seals of the datagrams between the server and its stations (host::DatagramSeal): a
// sealed datagram names its connection, whose key must open it and whose station must be
// its sender; a plain one is taken only from the address of a connection with key none.
// A reply goes out sealed with the key that opened its request, or plain when that came
// plain. Both ways a datagram is taken once: what was taken from each connection is kept
// here from the server's start, so nothing sealed before it is taken.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/datagramseal.h"
#include "server/base/serverdescription.h"

namespace qm::server {

// How a reply goes out: sealed with the key of the connection whose key opened its request,
// or plain (no key: the request came plain from a "key none" connection).
struct ReplySeal {
    std::uint8_t connection = 0;
    std::optional<host::SealKey> key;
};

class StationSeals {
public:
    // The connection table is the description's as it is at each datagram (a reload
    // replaces it).
    explicit StationSeals(const ServerDescription& description) : description_(description) {}

    // The plain datagram of an arrival from the IPv4 address, and how its reply goes out;
    // false, with why for the log line, when it is not taken.
    bool Open(std::span<const std::uint8_t> datagram, std::uint32_t fromIpv4, std::vector<std::uint8_t>& plain,
              ReplySeal& seal, std::string& why);
    // The datagram that goes out for a plain one; empty when the cipher fails (a reply is
    // never sent plain in its place).
    std::vector<std::uint8_t> Outgoing(std::span<const std::uint8_t> plain, const ReplySeal& seal);

private:
    const ServerDescription& description_;
    host::DatagramSeal seal_;
};

}  // namespace qm::server
