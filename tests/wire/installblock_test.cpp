/*
 * Checks the fixed 512-byte settings block: reading it from bytes, its check byte, its byte order
 * and the letters it accepts.
 */
#include "wire/installblock.h"

#include <gtest/gtest.h>

#include <string>

namespace qm {
namespace {

TEST(InstallBlock, ShortFileIsABlockOfZeros) {
    // One byte short of 512, so none of the 'C' bytes are taken over.
    InstallBlock block = InstallBlock::FromBytes(std::string(511, 'C'));
    EXPECT_FALSE(block.HasColors());
    EXPECT_EQ(block.Language(), '\0');
    EXPECT_FALSE(block.DefaultSwitchesValid());  // 00h and 00h do not match
}

TEST(InstallBlock, DefaultSwitchesCountOnlyWithTheirCheckByte) {
    InstallBlock block;
    block.bytes[0x0F0] = 0x01;
    // 01h and FEh are complements; 00h beside 01h is not, so the switches don't count.
    block.bytes[0x0F1] = 0xFE;
    EXPECT_TRUE(block.DefaultSwitchesValid());
    block.bytes[0x0F1] = 0x00;
    EXPECT_FALSE(block.DefaultSwitchesValid());
}

TEST(InstallBlock, OptionBitsAreLittleEndian) {
    InstallBlock block;
    block.SetOptionBits(0x04030201);
    EXPECT_EQ(block.bytes[0x091], 0x01);
    EXPECT_EQ(block.bytes[0x094], 0x04);
    EXPECT_EQ(block.OptionBits(), 0x04030201u);
}

TEST(InstallBlock, LanguageLettersAreExactlyTheTen) {
    std::string accepted;
    for (int c = 0; c < 256; ++c)
        if (InstallBlock::IsLanguageLetter(static_cast<char>(c))) accepted.push_back(static_cast<char>(c));
    EXPECT_EQ(accepted, "AEFGHIPRSU");
}

}  // namespace
}  // namespace qm
