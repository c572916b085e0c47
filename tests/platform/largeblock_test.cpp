#include "platform/largeblock.h"

#include <gtest/gtest.h>

#include <cstring>

namespace qm {
namespace {

// Fills the block with a pattern that tells every position apart.
void Fill(LargeBlock& b, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i) b.Data()[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
}

bool Holds(const LargeBlock& b, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i)
        if (b.Data()[i] != static_cast<std::uint8_t>(i * 7 + i / 251)) return false;
    return true;
}

TEST(LargeBlock, GrowingAndShrinkingKeepTheContents) {
    // Small to past several huge pages and back, so both kinds of mapping move.
    LargeBlock b;
    ASSERT_TRUE(b.Resize(5000));
    EXPECT_GE(b.Size(), 5000u);
    Fill(b, 5000);
    ASSERT_TRUE(b.Resize(7u << 20));
    EXPECT_TRUE(Holds(b, 5000));
    Fill(b, 7u << 20);
    ASSERT_TRUE(b.Resize(12u << 20));
    EXPECT_TRUE(Holds(b, 7u << 20));
    std::memset(b.Data() + (7u << 20), 0xAB, 5u << 20);  // the new part is writable to its end
    ASSERT_TRUE(b.Resize(3u << 20 | 123));
    EXPECT_EQ(b.Size() % 4096, 0u);
    EXPECT_LT(b.Size(), (3u << 20) + 8192);
    EXPECT_TRUE(Holds(b, 3u << 20 | 123));
    ASSERT_TRUE(b.Resize(0));
    EXPECT_EQ(b.Data(), nullptr);
    EXPECT_EQ(b.Size(), 0u);
}

TEST(LargeBlock, FromHalfAMegabyteOnItGrowsByWholeHugePages) {
    // Below, by 4 KB pages (a small log's block stays small); from half a megabyte on,
    // one huge page costs less to fill than its 4 KB pages would.
    struct Case { std::size_t bytes, size; };
    for (const Case c : {Case{300u << 10, 300u << 10}, Case{512u << 10, 2u << 20}, Case{(2u << 20) + 1, 4u << 20}}) {
        LargeBlock b;
        ASSERT_TRUE(b.Resize(c.bytes));
        EXPECT_EQ(b.Size(), c.size) << c.bytes;
    }
}

TEST(LargeBlock, AFreshLargeBlockIsWholeAndZero) {
    LargeBlock b;
    ASSERT_TRUE(b.Resize(9u << 20));
    std::size_t nonZero = 0;
    for (std::size_t i = 0; i < b.Size(); i += 512) nonZero += b.Data()[i] != 0;
    EXPECT_EQ(nonZero, 0u);
    b.Data()[b.Size() - 1] = 1;  // the last byte is mapped
}

}  // namespace
}  // namespace qm
