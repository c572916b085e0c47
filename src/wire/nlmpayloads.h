#pragma once
// The payloads of the NLM's requests and replies. Numbers are little-endian; the connect
// reply is a zero-terminated text of active descriptions, each with a comma, then ";",
// the password and a zero, optionally followed somewhere by the marker "NW4ONL" 0 0.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wire/datetime.h"
#include "wire/ptext.h"

namespace qm::nlm {

enum RequestCode : std::uint8_t { kSubmit = 0, kResult = 1, kDeactivate = 3, kConnect = 4, kDeleteLog = 5 };

// Request sizes in bytes and, from them, in 511-byte chunks.
constexpr std::size_t kChunkSize = 511;
constexpr std::size_t ChunkCount(std::size_t length) { return length == 0 ? 1 : (length + kChunkSize - 1) / kChunkSize; }
// How many chunks the NLM expects for a request code.
std::size_t ChunksForCode(std::uint8_t code);

constexpr std::size_t kConnectLength = 2043;
constexpr std::size_t kConnectBufferSize = 2554;
constexpr std::size_t kConnectReplySize = 2044;  // 4 x 511
constexpr std::string_view kAccessMonitoringMarker{"NW4ONL\0\0", 8};

// Builds the connect reply: as many descriptions as fit with the semicolon, the password,
// its zero and (when on) the marker; descriptions holding ',' or ';' are left out.
std::array<std::uint8_t, kConnectReplySize> BuildConnectReply(const std::vector<std::string>& activeDescriptions,
                                                               std::string_view password, bool accessMonitoring);

// Result request (612 bytes; the first 511 travel) and the result reply laid over it.
struct ResultRequest {
    static constexpr std::size_t kSize = 612;
    static constexpr std::size_t kServerName = 0;    // text 48
    static constexpr std::size_t kDescription = 49;  // text 24
};
struct ResultReply {
    static constexpr std::size_t kResultCode = 74;
    static constexpr std::size_t kFinished = 76;     // six 16-bit words
    static constexpr std::size_t kFilesScanned = 88;
    static constexpr std::size_t kVirusesFound = 92;
    static constexpr std::size_t kFilesLeft = 96;
};

// What the NLM reports about a job's last run: the values of the result reply.
struct JobResult {
    static constexpr std::uint16_t kFailed = 0;
    static constexpr std::uint16_t kDoneOk = 1;
    static constexpr std::uint16_t kWaitingToStart = 2;
    static constexpr std::uint16_t kWorking = 3;
    static constexpr std::uint16_t kUnknownJob = 0xFFFF;

    std::uint16_t code = kWaitingToStart;
    DateTime finished{};
    std::int32_t filesScanned = 0;
    std::int32_t virusesFound = 0;
    std::int32_t filesLeft = 0;  // infected files left in place
    friend bool operator==(const JobResult&, const JobResult&) = default;
};

// The 511 bytes of the reply to a result request: the first 74 bytes of the request
// (server name and description) echoed, then the result.
using ResultReplyBytes = std::array<std::uint8_t, kChunkSize>;
ResultReplyBytes BuildResultReply(const JobResult& result, const std::uint8_t* requestFirst74 = nullptr);
JobResult ParseResultReply(std::span<const std::uint8_t, kChunkSize> reply);

inline void WriteLittle16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline std::uint16_t ReadLittle16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
inline void WriteLittle32(std::uint8_t* p, std::int32_t v) {
    auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(u >> (8 * i));
}
inline std::int32_t ReadLittle32(const std::uint8_t* p) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                     static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace qm::nlm
