/*
 * Packs addresses and header fields into byte arrays at their wire offsets, high byte first. IPv4
 * numbers are in host order on the caller's side; ParseIpv4 and FormatIpv4 convert between that
 * number and dotted text.
 */
#include "wire/ipx.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qm {

IpxAddress IpxAddress::Make(std::uint32_t network, std::uint32_t ipv4, std::uint16_t port, std::uint16_t socket) {
    IpxAddress a;
    WriteBigEndian32(a.bytes.data() + kNetwork, network);
    WriteBigEndian32(a.bytes.data() + kNode, ipv4);
    WriteBigEndian16(a.bytes.data() + kNode + 4, port);
    WriteBigEndian16(a.bytes.data() + kSocket, socket);
    return a;
}

IpxAddress IpxAddress::FromBytes(const std::uint8_t* p) {
    IpxAddress a;
    std::memcpy(a.bytes.data(), p, kSize);
    return a;
}

bool IpxAddress::IsBroadcastNode() const {
    // Tests just the six node bytes; network and socket may hold anything.
    return std::all_of(bytes.begin() + kNode, bytes.begin() + kNode + 6, [](std::uint8_t b) { return b == 0xFF; });
}

std::string IpxAddress::Describe() const {
    // The longest result is 35 characters, so nothing is cut.
    char text[64];
    std::snprintf(text, sizeof text, "%08X:%s:%u/%04X", static_cast<unsigned>(Network()),
                  FormatIpv4(NodeIpv4()).c_str(), static_cast<unsigned>(NodePort()), static_cast<unsigned>(Socket()));
    return text;
}

void IpxPacket::SetDestination(const IpxAddress& a) { std::memcpy(bytes.data() + kDestination, a.bytes.data(), IpxAddress::kSize); }
void IpxPacket::SetSource(const IpxAddress& a) { std::memcpy(bytes.data() + kSource, a.bytes.data(), IpxAddress::kSize); }

// Touches bytes 0..5 only, so the addresses may be set before or after it.
void IpxPacket::FillHeaderForSending(std::uint16_t length) {
    WriteBigEndian16(bytes.data() + kChecksum, 0xFFFF);
    WriteBigEndian16(bytes.data() + kLength, length);
    bytes[kTransportControl] = 0;
    bytes[kPacketType] = kPacketTypeValue;
}

bool ParseIpv4(const std::string& text, std::uint32_t& ipv4) {
    in_addr address{};
    // On failure the caller's ipv4 keeps its old value.
    if (::inet_pton(AF_INET, text.c_str(), &address) != 1) return false;
    ipv4 = ntohl(address.s_addr);
    return true;
}

std::string FormatIpv4(std::uint32_t ipv4) {
    char text[16];
    // Shifts bind before &, so 7F000001h gives 127.0.0.1.
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", ipv4 >> 24, ipv4 >> 16 & 0xFF, ipv4 >> 8 & 0xFF, ipv4 & 0xFF);
    return text;
}

}  // namespace qm
