/*
 * Decides whether an arriving datagram is taken and gives its reply the same protection. Open
 * yields the plain bytes and fills a ReplySeal, which the caller keeps and passes to Outgoing with
 * the reply. Both directions go through the one seal_.
 */
#include "server/protocol/stationseals.h"

#include <algorithm>

namespace qm::server {

bool StationSeals::Open(std::span<const std::uint8_t> datagram, std::uint32_t fromIpv4, std::vector<std::uint8_t>& plain,
                        ReplySeal& seal, std::string& why) {
    const auto& connections = description_.connections;
    if (!host::IsSealed(datagram)) {
        const bool plainAllowed = std::any_of(connections.begin(), connections.end(),
                                              [&](const auto& c) { return !c.key && c.station.ipv4 == fromIpv4; });
        if (!plainAllowed) {
            why = "not sealed, and no connection of that address has key none";
            return false;
        }
        plain.assign(datagram.begin(), datagram.end());
        // Clears a seal left from an earlier datagram; with its key still set, Outgoing would seal
        // the reply to a plain request.
        seal = {};
        return true;
    }
    const auto header = host::PeekSealHeader(datagram);
    const auto* connection = header ? description_.FindConnection(header->connection) : nullptr;
    // A connection with key none can't take a sealed datagram: there is no key to open it with.
    if (!connection || !connection->key) {
        why = "sealed for no connection with a key";
        return false;
    }
    const std::string which = "connection " + std::to_string(connection->number);
    // The number in the header is only a claim, so the sender's address must match before the key
    // is tried.
    if (connection->station.ipv4 != fromIpv4) {
        why = which + " belongs to another address";
        return false;
    }
    const host::SealRefusal refusal =
        seal_.Open(*connection->key, connection->number, connection->number, host::SealDirection::kToServer, datagram, plain);
    if (refusal != host::SealRefusal::kNone) {
        why = which + ": " + host::DescribeRefusal(refusal);
        return false;
    }
    seal.connection = connection->number;
    seal.key = connection->key;
    return true;
}

std::vector<std::uint8_t> StationSeals::Outgoing(std::span<const std::uint8_t> plain, const ReplySeal& seal) {
    if (!seal.key) return {plain.begin(), plain.end()};
    return seal_.Seal(*seal.key, seal.connection, host::SealDirection::kToStation, plain);
}

}  // namespace qm::server
