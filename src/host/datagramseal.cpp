/*
 * Seals outgoing datagrams with an authenticated cipher and decides whether an incoming one is
 * taken. A sender writes the 16-byte header first, because the cipher draws its nonce from bytes
 * 4..15 and authenticates all 16. A receiver matches the header with what it expects, decrypts,
 * and only then judges the sender's clock against a window kept for that peer and direction. One
 * DatagramSeal holds both sides: lastSentUs_ keeps the nonces it sends distinct, while windows_
 * and taken_ record what it has received.
 */
#include "host/datagramseal.h"

#include <openssl/evp.h>
#include <sys/random.h>
#include <time.h>

#include <algorithm>
#include <cerrno>

namespace qm::host {
namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;  // session and clock: bytes 4..15 of the header

// Stores big-endian, filling from the last byte backwards: 0x01020304 becomes 01 02 03 04. The
// header's layout depends on Get reading the same order.
void Put32(std::uint8_t* at, std::uint32_t v) {
    for (int i = 3; i >= 0; --i, v >>= 8) at[i] = static_cast<std::uint8_t>(v);
}
void Put64(std::uint8_t* at, std::uint64_t v) {
    for (int i = 7; i >= 0; --i, v >>= 8) at[i] = static_cast<std::uint8_t>(v);
}
// Reads size bytes, most significant first; size may be at most 8, or the leading bytes are
// shifted out of the result.
std::uint64_t Get(const std::uint8_t* at, int size) {
    std::uint64_t v = 0;
    for (int i = 0; i < size; ++i) v = v << 8 | at[i];
    return v;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Fills the whole range or answers false. getrandom may deliver fewer bytes than asked or be
// interrupted by a signal, so the loop goes on with what remains; after a failure the buffer may
// be partly filled.
bool KernelRandom(void* to, std::size_t size) {
    auto* bytes = static_cast<std::uint8_t*>(to);
    while (size > 0) {
        const ssize_t n = ::getrandom(bytes, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::uint32_t RandomSession() {
    std::uint32_t session = 0;
    // Without the kernel's randomness the clock still makes every nonce new for this key.
    if (!KernelRandom(&session, sizeof session)) session = static_cast<std::uint32_t>(RealTimeMicroseconds());
    return session;
}

// The subtraction is ordered because the values are unsigned: 3 - 5 would wrap to a huge number
// instead of giving 2.
std::uint64_t Distance(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

}  // namespace

std::uint64_t RealTimeMicroseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

// The length is checked first, so the loop can index both digits of every byte. The first digit is
// the high half: "a7" gives 10 << 4 | 7 = 167. One bad digit refuses the whole text.
std::optional<SealKey> ParseSealKey(std::string_view hex) {
    if (hex.size() != 2 * kKeySize) return std::nullopt;
    SealKey key{};
    for (std::size_t i = 0; i < kKeySize; ++i) {
        const int high = HexDigit(hex[2 * i]), low = HexDigit(hex[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        key[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return key;
}

std::string NewSealKeyText() {
    SealKey key{};
    if (!KernelRandom(key.data(), key.size())) return {};
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    // Each byte gives its high digit first, the order in which ParseSealKey reads them back.
    for (std::uint8_t b : key) {
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 15]);
    }
    key.fill(0);
    return text;
}

// Looks at the two magic bytes alone, so true does not promise a full header; PeekSealHeader
// checks the length as well.
bool IsSealed(std::span<const std::uint8_t> datagram) {
    return datagram.size() >= 2 && datagram[0] == 'Q' && datagram[1] == 'K';
}

// The fields are as received and nothing has authenticated them yet; that happens in
// DatagramSeal::Open. The direction byte is cast without a range check, so it can hold a value
// outside the enumerators. The least size is 32 bytes, a header and a tag around an empty
// datagram.
std::optional<SealHeader> PeekSealHeader(std::span<const std::uint8_t> datagram) {
    if (!IsSealed(datagram) || datagram.size() < SealHeader::kOverhead) return std::nullopt;
    SealHeader header;
    header.connection = datagram[SealHeader::kConnection];
    header.direction = static_cast<SealDirection>(datagram[SealHeader::kDirection]);
    header.session = static_cast<std::uint32_t>(Get(datagram.data() + SealHeader::kSession, 4));
    header.clockUs = Get(datagram.data() + SealHeader::kClock, 8);
    return header;
}

const char* DescribeRefusal(SealRefusal refusal) {
    switch (refusal) {
    case SealRefusal::kNone: return "taken";
    case SealRefusal::kDoesNotOpen: return "it does not open with its connection's key";
    case SealRefusal::kClockOff: return "its clock is more than 60 s off";
    case SealRefusal::kTooOld: return "it is older than what is taken (sent before the start, or by a session no longer kept)";
    case SealRefusal::kReplayed: return "it was taken before (a replay)";
    }
    return "refused";
}

// The cipher context, set up once and given a key and nonce for each datagram.
class DatagramSeal::Cipher {
public:
    Cipher() : context_(EVP_CIPHER_CTX_new()) {}
    ~Cipher() { EVP_CIPHER_CTX_free(context_); }
    Cipher(const Cipher&) = delete;
    Cipher& operator=(const Cipher&) = delete;

    // header: the 16 bytes in front (the additional data, whose bytes 4..15 are the nonce).
    bool Seal(const SealKey& key, const std::uint8_t* header, std::span<const std::uint8_t> plain, std::uint8_t* out) {
        int length = 0;
        // The order is fixed by the cipher interface: key and nonce, then the header as additional
        // data (no output buffer), then the plaintext, and the tag only after the final step. The
        // out buffer needs room for the ciphertext plus 16 bytes of tag.
        return context_ && EVP_EncryptInit_ex(context_, EVP_chacha20_poly1305(), nullptr, key.data(), header + SealHeader::kSession) == 1 &&
               EVP_EncryptUpdate(context_, nullptr, &length, header, SealHeader::kSize) == 1 &&
               EVP_EncryptUpdate(context_, out, &length, plain.data(), static_cast<int>(plain.size())) == 1 &&
               EVP_EncryptFinal_ex(context_, out + length, &length) == 1 &&
               EVP_CIPHER_CTX_ctrl(context_, EVP_CTRL_AEAD_GET_TAG, SealHeader::kTagSize, out + plain.size()) == 1;
    }
    // The caller must pass at least kOverhead bytes, or the size below wraps around;
    // DatagramSeal::Open makes sure of it through PeekSealHeader.
    bool Open(const SealKey& key, std::span<const std::uint8_t> sealed, std::uint8_t* out) {
        const std::uint8_t* header = sealed.data();
        const std::size_t size = sealed.size() - SealHeader::kOverhead;
        // The library takes the tag to compare with through a pointer to non-const.
        std::array<std::uint8_t, SealHeader::kTagSize> tag{};
        std::copy_n(sealed.end() - SealHeader::kTagSize, tag.size(), tag.begin());
        int length = 0;
        // The plaintext is written to out before the tag has been compared, which happens in the
        // final step. When this answers false, out must be thrown away.
        return context_ && EVP_DecryptInit_ex(context_, EVP_chacha20_poly1305(), nullptr, key.data(), header + SealHeader::kSession) == 1 &&
               EVP_DecryptUpdate(context_, nullptr, &length, header, SealHeader::kSize) == 1 &&
               EVP_DecryptUpdate(context_, out, &length, header + SealHeader::kSize, static_cast<int>(size)) == 1 &&
               EVP_CIPHER_CTX_ctrl(context_, EVP_CTRL_AEAD_SET_TAG, SealHeader::kTagSize, tag.data()) == 1 &&
               EVP_DecryptFinal_ex(context_, out + length, &length) == 1;
    }

private:
    EVP_CIPHER_CTX* context_;
};

// The cipher reads its nonce straight from the header at kSession, so session and clock together
// must fill exactly 16 - 4 = 12 bytes.
static_assert(kNonceSize == SealHeader::kSize - SealHeader::kSession);

DatagramSeal::DatagramSeal() : DatagramSeal(RealTimeMicroseconds, RandomSession()) {}

// Members are initialised in the order the class declares them, so clock_ must stay declared
// before startUs_, which calls it.
DatagramSeal::DatagramSeal(Clock clock, std::uint32_t session)
    : clock_(std::move(clock)), session_(session), startUs_(clock_()), cipher_(std::make_unique<Cipher>()) {}

DatagramSeal::~DatagramSeal() = default;

// A clock that stands still or steps back does not repeat a nonce: after a send at 5000, a reading
// of 4000 gives 5001.
std::vector<std::uint8_t> DatagramSeal::Seal(const SealKey& key, std::uint8_t connection, SealDirection direction,
                                             std::span<const std::uint8_t> plain) {
    // Strictly increasing, so no two datagrams of this session share a nonce.
    const std::uint64_t clockUs = std::max(clock_(), lastSentUs_ + 1);
    std::vector<std::uint8_t> sealed(SealHeader::kOverhead + plain.size());
    sealed[SealHeader::kMagic] = 'Q';
    sealed[SealHeader::kMagic + 1] = 'K';
    sealed[SealHeader::kConnection] = connection;
    sealed[SealHeader::kDirection] = static_cast<std::uint8_t>(direction);
    Put32(sealed.data() + SealHeader::kSession, session_);
    Put64(sealed.data() + SealHeader::kClock, clockUs);
    if (!cipher_->Seal(key, sealed.data(), plain, sealed.data() + SealHeader::kSize)) return {};
    // Reached only when sealing succeeded, so lastSentUs_ is the clock of the last datagram handed
    // to the caller.
    lastSentUs_ = clockUs;
    return sealed;
}

// The cheap header comparison comes first, then the decryption, then the window. A datagram that
// does not open therefore neither creates a window nor changes one.
SealRefusal DatagramSeal::Open(const SealKey& key, unsigned peer, std::uint8_t connection, SealDirection direction,
                               std::span<const std::uint8_t> sealed, std::vector<std::uint8_t>& plain) {
    const auto header = PeekSealHeader(sealed);
    if (!header || header->connection != connection || header->direction != direction) return SealRefusal::kDoesNotOpen;
    std::vector<std::uint8_t> opened(sealed.size() - SealHeader::kOverhead);
    if (!cipher_->Open(key, sealed, opened.data())) return SealRefusal::kDoesNotOpen;
    auto [window, made] = windows_.try_emplace({peer, direction});
    // A new window starts with its floor at this object's start, which refuses datagrams sealed
    // earlier by any session.
    if (made) window->second.floor = startUs_;
    const SealRefusal refusal = Take(window->second, header->session, header->clockUs, clock_());
    if (refusal == SealRefusal::kNone) plain = std::move(opened);
    return refusal;
}

// Judges a datagram that has already been authenticated and records its clock when it is taken.
// The clock comparison comes first so that a value far ahead never becomes a session's highest,
// from which the floor may later be raised.
SealRefusal DatagramSeal::Take(Window& window, std::uint32_t session, std::uint64_t clockUs, std::uint64_t nowUs) {
    // The slack counts both ways and includes its limit: a difference of exactly 60,000,000 us
    // passes.
    if (Distance(clockUs, nowUs) > kClockSlackUs) return SealRefusal::kClockOff;
    if (clockUs <= window.floor) return SealRefusal::kTooOld;
    auto heard = window.sessions.find(session);
    if (heard == window.sessions.end()) {
        if (window.sessions.size() >= kSessionsKept) {
            // Forgetting a session raises the floor to its highest clock: what it sent
            // before can never be taken again.
            auto least = std::min_element(window.sessions.begin(), window.sessions.end(), [](const auto& a, const auto& b) {
                return a.second.lastHeard < b.second.lastHeard;
            });
            window.floor = std::max(window.floor, least->second.highest);
            window.sessions.erase(least);
            // The floor has just moved, so the datagram is compared again. If the forgotten
            // session's highest was 500, a new session's clock of 450 is refused here, although
            // the old session is already gone.
            if (clockUs <= window.floor) return SealRefusal::kTooOld;
        }
        heard = window.sessions.try_emplace(session).first;
    }
    Window::Session& s = heard->second;
    auto& clocks = s.clocks;  // kept in ascending order
    const auto at = std::lower_bound(clocks.begin(), clocks.end(), clockUs);
    if (at != clocks.end() && *at == clockUs) return SealRefusal::kReplayed;
    // With the list full, a clock below its lowest may have been taken and dropped since, so it
    // counts as a replay. With 101..164 kept, 100 is refused, while 165 is taken and pushes out
    // 101.
    if (clocks.size() >= kClocksKept && at == clocks.begin()) return SealRefusal::kReplayed;
    clocks.insert(at, clockUs);
    // The check above guarantees that the lowest entry is an older one and not the clock just
    // inserted.
    if (clocks.size() > kClocksKept) clocks.erase(clocks.begin());
    s.highest = std::max(s.highest, clockUs);
    // taken_ rises by one for each datagram taken in any window, so no two sessions tie when the
    // least recently heard one is sought.
    s.lastHeard = ++taken_;
    return SealRefusal::kNone;
}

}  // namespace qm::host
