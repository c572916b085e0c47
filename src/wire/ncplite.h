#pragma once
// NCP-lite: the shell's NetWare requests (function E3h) as UDP datagrams, and the request
// and reply buffers of the four subfunctions the console uses. A buffer starts with a
// 16-bit length, low byte first, that does not count itself; the numbers after it are
// high byte first. Offsets count from the start of the buffer, length word included.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wire/ipx.h"

namespace qm {

using NetWareBuffer = std::array<std::uint8_t, 258>;

inline std::uint16_t BufferLength(const std::uint8_t* buffer) {
    return static_cast<std::uint16_t>(buffer[0] | buffer[1] << 8);
}
inline void SetBufferLength(std::uint8_t* buffer, std::uint16_t length) {
    buffer[0] = static_cast<std::uint8_t>(length);
    buffer[1] = static_cast<std::uint8_t>(length >> 8);
}

namespace ncp {

constexpr std::uint8_t kFunction = 0xE3;
constexpr std::uint8_t kScanBinderyObject = 0x37;
constexpr std::uint8_t kReadPropertyValue = 0x3D;
constexpr std::uint8_t kGetConnectionInformation = 0x16;
constexpr std::uint8_t kGetInternetAddress = 0x13;

// Completion codes.
constexpr std::uint8_t kSuccess = 0x00;
constexpr std::uint8_t kNoSuchProperty = 0xFB;
constexpr std::uint8_t kNoSuchObject = 0xFC;
constexpr std::uint8_t kFailure = 0xFF;

constexpr std::uint16_t kTypeUser = 0x0001;
constexpr std::uint16_t kTypeGroup = 0x0002;
constexpr std::uint16_t kTypeNlm = 0x8989;
constexpr std::uint16_t kTypeAny = 0xFFFF;

// Request datagram: "NQ", function, connection, sequence, the 258-byte request buffer.
struct RequestDatagram {
    static constexpr std::size_t kSize = 263;
    static constexpr std::size_t kFunction = 2;
    static constexpr std::size_t kConnection = 3;
    static constexpr std::size_t kSequence = 4;
    static constexpr std::size_t kBuffer = 5;

    std::array<std::uint8_t, kSize> bytes{};

    static RequestDatagram Make(std::uint8_t function, std::uint8_t connection, std::uint8_t sequence,
                                std::span<const std::uint8_t, 258> buffer);
    // Nothing when the datagram is not a request.
    static std::optional<RequestDatagram> Parse(std::span<const std::uint8_t> datagram);
    std::uint8_t Function() const { return bytes[kFunction]; }
    std::uint8_t Connection() const { return bytes[kConnection]; }
    std::uint8_t Sequence() const { return bytes[kSequence]; }
    const std::uint8_t* Buffer() const { return bytes.data() + kBuffer; }
};

// Reply datagram: "NR", completion, sequence, length word, up to 256 bytes.
struct ReplyDatagram {
    static constexpr std::size_t kCompletion = 2;
    static constexpr std::size_t kSequence = 3;
    static constexpr std::size_t kBuffer = 4;
    static constexpr std::size_t kMaxData = 256;

    std::uint8_t completion = 0;
    std::uint8_t sequence = 0;
    std::vector<std::uint8_t> data;  // the bytes after the length word

    std::vector<std::uint8_t> Encode() const;
    static std::optional<ReplyDatagram> Parse(std::span<const std::uint8_t> datagram);
};

// A name in a request ends at its first zero byte or at its length.
std::string RequestName(const std::uint8_t* name, std::size_t length);

// 37h Scan Bindery Object.
struct ScanRequest {
    static constexpr std::size_t kSubfunction = 2;
    static constexpr std::size_t kLastObjectId = 3;
    static constexpr std::size_t kObjectType = 7;
    static constexpr std::size_t kNameLength = 9;
    static constexpr std::size_t kName = 10;

    static void Build(NetWareBuffer& buffer, std::uint32_t lastObjectId, std::uint16_t type, std::string_view name);
};
struct ScanReply {
    static constexpr std::size_t kObjectId = 2;
    static constexpr std::size_t kObjectType = 6;
    static constexpr std::size_t kObjectName = 8;  // 48
    static constexpr std::size_t kObjectFlag = 56;
    static constexpr std::size_t kSecurity = 57;
    static constexpr std::size_t kHasProperties = 58;
    static constexpr std::size_t kDataSize = 57;
};

// 3Dh Read Property Value.
struct ReadPropertyRequest {
    static constexpr std::size_t kSubfunction = 2;
    static constexpr std::size_t kObjectType = 3;
    static constexpr std::size_t kNameLength = 5;
    static constexpr std::size_t kName = 6;
    // Then segment number, property name length and property name.

    static void Build(NetWareBuffer& buffer, std::uint16_t type, std::string_view name, std::uint8_t segment,
                      std::string_view property);
};
struct ReadPropertyReply {
    static constexpr std::size_t kValue = 2;  // 128
    static constexpr std::size_t kValueSize = 128;
    static constexpr std::size_t kMoreSegments = 130;
    static constexpr std::size_t kPropertyFlags = 131;
    static constexpr std::size_t kDataSize = 130;
};

// 16h Get Connection Information and 13h Get Internet Address share the request shape.
struct ConnectionRequest {
    static constexpr std::size_t kSubfunction = 2;
    static constexpr std::size_t kConnection = 3;
    static void Build(NetWareBuffer& buffer, std::uint8_t subfunction, std::uint8_t connection);
};
struct ConnectionInformationReply {
    static constexpr std::size_t kObjectId = 2;
    static constexpr std::size_t kObjectType = 6;
    static constexpr std::size_t kObjectName = 8;  // 48
    static constexpr std::size_t kLoginTime = 56;  // 7: year-1900, month, day, hour, minute, second, weekday
    static constexpr std::size_t kDataSize = 61;
};
struct InternetAddressReply {
    static constexpr std::size_t kAddress = 2;  // network, node, socket
    static constexpr std::size_t kDataSize = 12;
};

}  // namespace ncp
}  // namespace qm
