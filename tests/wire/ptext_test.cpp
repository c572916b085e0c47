/*
 * Pins down how PText cuts, compares and edits text at its fixed capacity.
 */
#include "wire/ptext.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(PText, StoringALongerTextCutsIt) {
    PText<4> t("ABCDEFG");
    EXPECT_EQ(t.View(), "ABCD");
    t.Append("XY");
    EXPECT_EQ(t.View(), "ABCD");
}

// Byte 0 comes before the text, so the third character, 'C', is at index 3.
TEST(PText, ShorteningKeepsTheBytesBehindTheLength) {
    PText<8> t("ABCDEF");
    t.SetLength(2);
    EXPECT_EQ(t.View(), "AB");
    EXPECT_EQ(t.Bytes()[3], 'C');
    EXPECT_EQ(t.Bytes()[6], 'F');
}

// As a signed char, \xC0 would be negative and sort before "z".
TEST(PText, ComparesByUnsignedBytesAndPrefixSortsFirst) {
    EXPECT_LT(PText<10>("A"), PText<10>("AB"));
    EXPECT_LT(PText<10>("Z"), PText<10>("a"));
    EXPECT_LT(PText<10>("z"), PText<10>("\xC0"));
    EXPECT_EQ(PText<10>("AB"), PText<20>("AB"));
}

// Inserting into the full text pushes out 'D'; erasing at 5, past the end, changes nothing.
TEST(PText, InsertAndEraseKeepTheCapacity) {
    PText<4> t("ABCD");
    t.Insert(1, 'X');
    EXPECT_EQ(t.View(), "AXBC");
    t.Erase(0, 2);
    EXPECT_EQ(t.View(), "BC");
    t.Erase(5);
    EXPECT_EQ(t.View(), "BC");
}

}  // namespace
}  // namespace qm
