#pragma once
// Sealed datagrams: every datagram between a station and a server, NCP-lite and IPX both
// ways, travels sealed with the key that the station's connection and the server share
// (ChaCha20-Poly1305). The plain datagram is the ciphertext's plaintext byte for byte; in
// front of it stand 16 bytes that name the key, the direction, the sender's session and
// its clock, and behind it the 16-byte tag:
//
//   0  "QK"   2  connection number   3  direction   4  session (4)   8  clock in us (8)
//   16 ciphertext ... tag (16)
//
// A receiver takes a datagram once, only after its own start and only with a clock within
// a minute of its own, so nothing sent before a restart, and nothing sent twice, is taken.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::host {

// A connection's key. It is never logged or shown.
using SealKey = std::array<std::uint8_t, 32>;

// 64 hexadecimal digits, either case; nothing for any other word.
std::optional<SealKey> ParseSealKey(std::string_view hex);
// A fresh key from the kernel's random source, as 64 lower-case hexadecimal digits;
// empty when the kernel gives none.
std::string NewSealKeyText();

enum class SealDirection : std::uint8_t { kToServer = 0, kToStation = 1 };

struct SealHeader {
    static constexpr std::size_t kMagic = 0;
    static constexpr std::size_t kConnection = 2;
    static constexpr std::size_t kDirection = 3;
    static constexpr std::size_t kSession = 4;
    static constexpr std::size_t kClock = 8;
    static constexpr std::size_t kSize = 16;
    static constexpr std::size_t kTagSize = 16;
    static constexpr std::size_t kOverhead = kSize + kTagSize;

    std::uint8_t connection = 0;
    SealDirection direction = SealDirection::kToServer;
    std::uint32_t session = 0;
    std::uint64_t clockUs = 0;
};

// A UDP payload that begins with "QK" is sealed; any other is plain.
bool IsSealed(std::span<const std::uint8_t> datagram);
// The header of a sealed datagram, before it is opened (so a server can choose the key);
// nothing for a payload too short to be sealed.
std::optional<SealHeader> PeekSealHeader(std::span<const std::uint8_t> datagram);

// Why a sealed datagram was not taken.
enum class SealRefusal {
    kNone,
    kDoesNotOpen,  // wrong key, a changed byte, another connection or direction
    kClockOff,     // its clock is more than a minute from the receiver's
    kTooOld,       // at or below the floor: sent before the receiver's start, or by a session it forgot
    kReplayed,     // its session has taken this clock, or it lies below the clocks it keeps
};
// A few words for the receiver's log ("does not open with the connection's key").
const char* DescribeRefusal(SealRefusal refusal);

// The sealing of one process: one session for every datagram it sends, whatever the
// socket, and for each peer and direction what it has taken. Not for use from two threads.
class DatagramSeal {
public:
    // Microseconds since 1970.
    using Clock = std::function<std::uint64_t()>;

    // CLOCK_REALTIME and a session drawn from the kernel's random source.
    DatagramSeal();
    // A test's clock and session.
    DatagramSeal(Clock clock, std::uint32_t session);
    ~DatagramSeal();
    DatagramSeal(const DatagramSeal&) = delete;
    DatagramSeal& operator=(const DatagramSeal&) = delete;

    // The plain datagram sealed with the key, under a clock value above every one this
    // session has sent; empty when the cipher could not be set up (no memory).
    std::vector<std::uint8_t> Seal(const SealKey& key, std::uint8_t connection, SealDirection direction,
                                   std::span<const std::uint8_t> plain);
    // Opens a datagram that should come sealed with the key for that connection number and
    // direction; `peer` names whom the receiver keeps its record of taken datagrams for (a
    // server: the connection number; a station: the server). The plain datagram goes into
    // `plain` and the record takes its clock only when the answer is kNone.
    SealRefusal Open(const SealKey& key, unsigned peer, std::uint8_t connection, SealDirection direction,
                     std::span<const std::uint8_t> sealed, std::vector<std::uint8_t>& plain);

    std::uint32_t Session() const { return session_; }

    static constexpr std::uint64_t kClockSlackUs = 60'000'000;
    static constexpr std::size_t kSessionsKept = 16;
    static constexpr std::size_t kClocksKept = 64;

private:
    class Cipher;
    // What a receiver keeps for one peer and direction.
    struct Window {
        struct Session {
            std::uint64_t highest = 0;
            std::uint64_t lastHeard = 0;  // the receiver's count of datagrams taken
            std::vector<std::uint64_t> clocks;  // the highest clocks taken, at most kClocksKept
        };
        std::uint64_t floor = 0;
        std::map<std::uint32_t, Session> sessions;
    };
    SealRefusal Take(Window& window, std::uint32_t session, std::uint64_t clockUs, std::uint64_t nowUs);

    Clock clock_;
    std::uint32_t session_;
    std::uint64_t startUs_;
    std::uint64_t lastSentUs_ = 0;
    std::uint64_t taken_ = 0;
    std::unique_ptr<Cipher> cipher_;
    std::map<std::pair<unsigned, SealDirection>, Window> windows_;
};

// The real time in microseconds since 1970 (CLOCK_REALTIME).
std::uint64_t RealTimeMicroseconds();

}  // namespace qm::host
