/*
 * Checks the sealing of datagrams between stations and servers: the text form of a key, the exact
 * bytes of a sealed datagram, and which datagrams a receiver takes. Senders and receivers are
 * separate DatagramSeal objects reading a clock that moves only when the test moves it. A receiver
 * depends on when it was made and on what it has already taken, so the order of construction,
 * clock steps and Open calls decides the outcomes. After the key, Open takes the peer and then the
 * connection.
 */
#include "host/datagramseal.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

namespace qm::host {
namespace {

constexpr std::uint64_t kSecond = 1'000'000;
constexpr std::uint64_t kNow = 1'800'000'000ull * kSecond;

// Byte i is first + i, so Key(0) runs from 00 to 1f, and Key(1) and Key(2) differ in each byte.
SealKey Key(std::uint8_t first) {
    SealKey key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(first + i);
    return key;
}

// A clock that the test sets.
struct TestClock {
    std::uint64_t now = kNow;
    // The function holds a pointer to this clock, not its value: a seal made earlier sees later
    // changes of now, and the clock must stay in place and outlive the seals that read it.
    DatagramSeal::Clock Reader() {
        return [this] { return now; };
    }
};

// The length is that of a full IPX packet. The values repeat only after 256 bytes, so a shifted
// block shows: byte 36 is 252 and byte 37 is 259 - 256 = 3.
const std::vector<std::uint8_t> kPlain = [] {
    std::vector<std::uint8_t> bytes(576);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    return bytes;
}();

TEST(DatagramSeal, KeysAreSixtyFourHexDigitsAndNewOnesDiffer) {
    const auto key = ParseSealKey("000102030405060708090a0b0c0d0e0f101112131415161718191A1B1C1D1E1F");
    ASSERT_TRUE(key);
    EXPECT_EQ(*key, Key(0));
    // Each bad text breaks one rule: nothing at all, a word, 63 digits, 65 digits, and 64
    // characters of which the first is no hex digit. Capitals are taken, as the good key above
    // shows.
    for (const char* bad : {"", "none", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1",
                            "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f0",
                            "g00102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"})
        EXPECT_FALSE(ParseSealKey(bad)) << bad;
    const std::string a = NewSealKeyText(), b = NewSealKeyText();
    EXPECT_TRUE(ParseSealKey(a)) << a;
    EXPECT_NE(a, b);
}

// The layout every station and server must speak: "QK", connection, direction, session and
// clock high byte first, then the ciphertext and the tag of ChaCha20-Poly1305 whose nonce is
// bytes 4..15 and whose additional data is bytes 0..15 - opened here with the library alone.
TEST(DatagramSeal, TheSealedDatagramIsTheHeaderTheCiphertextAndTheTag) {
    TestClock clock;
    DatagramSeal sender(clock.Reader(), 0x01020304);
    const auto sealed = sender.Seal(Key(9), 3, SealDirection::kToStation, kPlain);
    ASSERT_EQ(sealed.size(), kPlain.size() + 32);
    const std::vector<std::uint8_t> header(sealed.begin(), sealed.begin() + 16);
    // The first datagram carries the clock unchanged: 1,800,000,000,000,000 is 0x0006651728988000.
    // Before it stand connection 3, direction 1 and session 0x01020304.
    EXPECT_EQ(header, (std::vector<std::uint8_t>{'Q', 'K', 3, 1, 1, 2, 3, 4, 0x00, 0x06, 0x65, 0x17, 0x28, 0x98, 0x80, 0x00}));

    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    const SealKey key = Key(9);
    std::vector<std::uint8_t> tag(sealed.end() - 16, sealed.end()), plain(kPlain.size());
    int length = 0;
    ASSERT_EQ(EVP_DecryptInit_ex(context, EVP_chacha20_poly1305(), nullptr, key.data(), sealed.data() + 4), 1);
    // With no output buffer the 16 header bytes count as additional data, covered by the tag but
    // not decrypted. They must go in before the ciphertext.
    ASSERT_EQ(EVP_DecryptUpdate(context, nullptr, &length, sealed.data(), 16), 1);
    ASSERT_EQ(EVP_DecryptUpdate(context, plain.data(), &length, sealed.data() + 16, static_cast<int>(plain.size())), 1);
    ASSERT_EQ(EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_SET_TAG, 16, tag.data()), 1);
    // The update above has already written plain text, but only this call compares the tag, so the
    // content proves nothing until it returns 1.
    EXPECT_EQ(EVP_DecryptFinal_ex(context, plain.data() + length, &length), 1);
    EVP_CIPHER_CTX_free(context);
    EXPECT_EQ(plain, kPlain);
}

TEST(DatagramSeal, OpensOnlyWithItsKeyConnectionAndDirectionAndEveryByteAsSent) {
    TestClock clock;
    DatagramSeal sender(clock.Reader(), 7);
    DatagramSeal receiver(clock.Reader(), 8);
    // One microsecond after the receiver's start, so that age is no ground for the refusals below.
    clock.now += 1;
    std::vector<std::uint8_t> plain;
    const auto sealed = sender.Seal(Key(1), 3, SealDirection::kToServer, kPlain);
    EXPECT_EQ(receiver.Open(Key(2), 3, 3, SealDirection::kToServer, sealed, plain), SealRefusal::kDoesNotOpen);
    EXPECT_EQ(receiver.Open(Key(1), 4, 4, SealDirection::kToServer, sealed, plain), SealRefusal::kDoesNotOpen);
    EXPECT_EQ(receiver.Open(Key(1), 3, 3, SealDirection::kToStation, sealed, plain), SealRefusal::kDoesNotOpen);
    // A flip in the clock's top byte, at 8, moves the clock far beyond a minute, yet the answer is
    // kDoesNotOpen and not kClockOff: the tag is judged before the clock is believed.
    for (std::size_t at = 0; at < sealed.size(); at += 1) {
        auto changed = sealed;
        changed[at] ^= 0x20;
        // The connection and direction bytes are checked first; a changed clock or session
        // makes another nonce; the rest is under the tag.
        EXPECT_EQ(receiver.Open(Key(1), 3, 3, SealDirection::kToServer, changed, plain), SealRefusal::kDoesNotOpen) << at;
    }
    for (std::size_t size : {0u, 2u, 31u}) {
        const std::vector<std::uint8_t> cut(sealed.begin(), sealed.begin() + static_cast<std::ptrdiff_t>(size));
        EXPECT_EQ(receiver.Open(Key(1), 3, 3, SealDirection::kToServer, cut, plain), SealRefusal::kDoesNotOpen) << size;
    }
    // None of the refusals wrote to plain, and none left a record of the clock, or the unchanged
    // datagram would now count as replayed.
    EXPECT_TRUE(plain.empty());
    EXPECT_EQ(receiver.Open(Key(1), 3, 3, SealDirection::kToServer, sealed, plain), SealRefusal::kNone);
    EXPECT_EQ(plain, kPlain);
    // Empty datagrams seal too.
    const auto empty = sender.Seal(Key(1), 3, SealDirection::kToServer, {});
    EXPECT_EQ(empty.size(), 32u);
    EXPECT_EQ(receiver.Open(Key(1), 3, 3, SealDirection::kToServer, empty, plain), SealRefusal::kNone);
    EXPECT_TRUE(plain.empty());
}

TEST(DatagramSeal, EachDatagramIsTakenOnceAndOnlyWithinAMinuteAfterTheReceiversStart) {
    TestClock clock;
    DatagramSeal early(clock.Reader(), 1);
    // Stamped five seconds before the receiver exists: well within the minute, so only the
    // receiver's start can refuse it.
    const auto beforeTheStart = early.Seal(Key(1), 3, SealDirection::kToServer, kPlain);
    clock.now += 5 * kSecond;
    DatagramSeal receiver(clock.Reader(), 2);
    std::vector<std::uint8_t> plain;
    EXPECT_EQ(receiver.Open(Key(1), 3, 3, SealDirection::kToServer, beforeTheStart, plain), SealRefusal::kTooOld);

    clock.now += 1;
    DatagramSeal sender(clock.Reader(), 3);
    const auto first = sender.Seal(Key(1), 3, SealDirection::kToServer, kPlain);
    // The clock stands still, yet every datagram carries a clock of its own.
    const auto second = sender.Seal(Key(1), 3, SealDirection::kToServer, kPlain);
    EXPECT_NE(std::vector<std::uint8_t>(first.begin(), first.begin() + 16), std::vector<std::uint8_t>(second.begin(), second.begin() + 16));
    EXPECT_EQ(receiver.Open(Key(1), 3, 3, SealDirection::kToServer, second, plain), SealRefusal::kNone);
    EXPECT_EQ(receiver.Open(Key(1), 3, 3, SealDirection::kToServer, first, plain), SealRefusal::kNone) << "out of order";
    EXPECT_EQ(receiver.Open(Key(1), 3, 3, SealDirection::kToServer, first, plain), SealRefusal::kReplayed);
    EXPECT_EQ(receiver.Open(Key(1), 3, 3, SealDirection::kToServer, second, plain), SealRefusal::kReplayed);

    struct Case { std::int64_t offsetUs; SealRefusal want; };
    // The last case is both more than a minute off and before the receiver's start; kClockOff
    // shows that the minute is judged first.
    for (const auto& c : {Case{61 * std::int64_t{kSecond}, SealRefusal::kClockOff}, Case{59 * std::int64_t{kSecond}, SealRefusal::kNone},
                          Case{-61 * std::int64_t{kSecond}, SealRefusal::kClockOff}}) {
        TestClock skewed{static_cast<std::uint64_t>(static_cast<std::int64_t>(clock.now) + c.offsetUs)};
        DatagramSeal off(skewed.Reader(), 4);
        EXPECT_EQ(receiver.Open(Key(1), 3, 3, SealDirection::kToServer, off.Seal(Key(1), 3, SealDirection::kToServer, kPlain), plain), c.want)
            << c.offsetUs;
    }
}

TEST(DatagramSeal, KeepsSixtyFourClocksASessionAndSixteenSessionsAPeer) {
    TestClock clock;
    DatagramSeal receiver(clock.Reader(), 1);
    clock.now += 1;
    DatagramSeal sender(clock.Reader(), 2);
    std::vector<std::vector<std::uint8_t>> sent;
    for (int i = 0; i < 65; ++i) sent.push_back(sender.Seal(Key(1), 3, SealDirection::kToServer, kPlain));
    std::vector<std::uint8_t> plain;
    for (std::size_t i = 1; i < sent.size(); ++i)
        EXPECT_EQ(receiver.Open(Key(1), 3, 3, SealDirection::kToServer, sent[i], plain), SealRefusal::kNone);
    // Below the 64 it keeps: never taken, though it was never seen.
    EXPECT_EQ(receiver.Open(Key(1), 3, 3, SealDirection::kToServer, sent[0], plain), SealRefusal::kReplayed);

    // Sixteen more sessions push out the least recently heard one, and the floor rises to
    // its highest clock: a datagram it held back is not taken afterwards.
    const auto heldBack = sender.Seal(Key(1), 3, SealDirection::kToServer, kPlain);
    clock.now += 1000;
    // Fifteen of these fit beside session 2 and make sixteen; the last, 115, pushes it out.
    for (std::uint32_t session = 100; session < 116; ++session) {
        DatagramSeal other(clock.Reader(), session);
        EXPECT_EQ(receiver.Open(Key(1), 3, 3, SealDirection::kToServer, other.Seal(Key(1), 3, SealDirection::kToServer, kPlain), plain),
                  SealRefusal::kNone);
    }
    // The bytes themselves are good, as peer 4 shows below with connection 3 unchanged: the
    // refusal comes from the record kept for peer 3.
    EXPECT_EQ(receiver.Open(Key(1), 3, 3, SealDirection::kToServer, heldBack, plain), SealRefusal::kTooOld);
    // Another peer and the other direction keep records of their own.
    EXPECT_EQ(receiver.Open(Key(1), 4, 3, SealDirection::kToServer, heldBack, plain), SealRefusal::kNone);
}

}  // namespace
}  // namespace qm::host
