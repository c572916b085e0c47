#pragma once
// IPX as both sides speak it: the 12-byte address (network, node, socket), the 30-byte
// header and the 576-byte packet that carries one NLM chunk. Numbers inside IPX are high
// byte first. On UDP a node is the station's IPv4 address followed by its UDP port.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace qm {

inline std::uint16_t ReadBigEndian16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}
inline std::uint32_t ReadBigEndian32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}
inline void WriteBigEndian16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}
inline void WriteBigEndian32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

struct IpxAddress {
    static constexpr std::size_t kSize = 12;
    static constexpr std::size_t kNetwork = 0;  // 4
    static constexpr std::size_t kNode = 4;     // 6: IPv4 (4) + UDP port (2)
    static constexpr std::size_t kSocket = 10;  // 2

    std::array<std::uint8_t, kSize> bytes{};

    static IpxAddress Make(std::uint32_t network, std::uint32_t ipv4, std::uint16_t port, std::uint16_t socket);
    static IpxAddress FromBytes(const std::uint8_t* p);

    std::uint32_t Network() const { return ReadBigEndian32(bytes.data() + kNetwork); }
    std::uint32_t NodeIpv4() const { return ReadBigEndian32(bytes.data() + kNode); }
    std::uint16_t NodePort() const { return ReadBigEndian16(bytes.data() + kNode + 4); }
    std::uint16_t Socket() const { return ReadBigEndian16(bytes.data() + kSocket); }
    bool IsBroadcastNode() const;
    std::string Describe() const;  // "00000001:127.0.0.1:5241/8374" for logs

    friend bool operator==(const IpxAddress&, const IpxAddress&) = default;
    friend auto operator<=>(const IpxAddress&, const IpxAddress&) = default;
};

// The IPX header and the NLM packet laid over it.
struct IpxPacket {
    static constexpr std::size_t kHeaderSize = 30;
    static constexpr std::size_t kSize = 576;

    static constexpr std::size_t kChecksum = 0;
    static constexpr std::size_t kLength = 2;
    static constexpr std::size_t kTransportControl = 4;
    static constexpr std::size_t kPacketType = 5;
    static constexpr std::size_t kDestination = 6;
    static constexpr std::size_t kSource = 18;
    // The NLM's data behind the header.
    static constexpr std::size_t kSignature = 30;  // "KT"
    static constexpr std::size_t kCode = 32;
    static constexpr std::size_t kPayload = 33;
    static constexpr std::size_t kPayloadSize = 511;
    static constexpr std::size_t kPadding = 544;   // 32 bytes

    static constexpr std::uint8_t kSignature0 = 0x4B;  // 'K'
    static constexpr std::uint8_t kSignature1 = 0x54;  // 'T'
    static constexpr std::uint8_t kPacketTypeValue = 4;

    std::array<std::uint8_t, kSize> bytes{};

    IpxAddress Destination() const { return IpxAddress::FromBytes(bytes.data() + kDestination); }
    void SetDestination(const IpxAddress& a);
    IpxAddress Source() const { return IpxAddress::FromBytes(bytes.data() + kSource); }
    void SetSource(const IpxAddress& a);
    std::uint16_t Length() const { return ReadBigEndian16(bytes.data() + kLength); }
    void SetSignature() { bytes[kSignature] = kSignature0; bytes[kSignature + 1] = kSignature1; }
    std::uint8_t Code() const { return bytes[kCode]; }
    void SetCode(std::uint8_t code) { bytes[kCode] = code; }
    std::span<std::uint8_t, kPayloadSize> Payload() { return std::span<std::uint8_t, kPayloadSize>(bytes.data() + kPayload, kPayloadSize); }
    std::span<const std::uint8_t, kPayloadSize> Payload() const {
        return std::span<const std::uint8_t, kPayloadSize>(bytes.data() + kPayload, kPayloadSize);
    }
    // Checksum FFFFh, the length, transport control 0 and packet type 4, as a sender fills them.
    void FillHeaderForSending(std::uint16_t length);
};

// Parses "A.B.C.D" into a host-order IPv4 number; false when it is not one.
bool ParseIpv4(const std::string& text, std::uint32_t& ipv4);
std::string FormatIpv4(std::uint32_t ipv4);

}  // namespace qm
