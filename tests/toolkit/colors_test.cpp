/*
 * Checks how screen colours and display options are put together at start-up. Startup combines the
 * settings block, the command-line switches and the monochrome mode, so these have to be in place
 * before it runs; several tests use StartedWithBlock for that order. The rest call the attribute,
 * pause, colour set and switch routines directly on a Toolkit and read the public fields they
 * change.
 */
#include "toolkit/colors.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>

#include "support/toolkitfixture.h"

namespace qm {
namespace {

// The background keeps its low 3 bits and the foreground its low 4. Background 9 becomes 1, giving
// 0x1E with foreground 14; foreground 31 becomes 15, giving 0x7F with background 7.
TEST(MakeAttr, PutsBackgroundInBitsFourToSixWithoutBlink) {
    EXPECT_EQ(MakeAttr(14, 9), 0x1E);
    EXPECT_EQ(MakeAttr(7, 0), 0x07);
    EXPECT_EQ(MakeAttr(31, 7), 0x7F);
}

TEST(SetColors, KeepColorLeavesThatHalfUnchanged) {
    Toolkit k;
    k.colors.TextAttr = 0x1E;
    // With KeepColor for both halves the call must change nothing. After that, foreground 12 turns
    // 0x1E into 0x1C, and background 4 turns that into 0x4C.
    k.colors.SetColors(k.colors.KeepColor, k.colors.KeepColor);
    EXPECT_EQ(k.colors.TextAttr, 0x1E);
    k.colors.SetColors(12, k.colors.KeepColor);
    EXPECT_EQ(k.colors.TextAttr, 0x1C);
    k.colors.SetColors(k.colors.KeepColor, 4);
    EXPECT_EQ(k.colors.TextAttr, 0x4C);
}

TEST(Pause, FastDelaysWaitAQuarterAndEveryPausePresentsThePage) {
    Toolkit k;
    k.colors.Pause(10);
    EXPECT_EQ(k.t.clock.Elapsed(), 10u);
    k.colors.FastDelays = true;
    k.colors.Pause(10);
    // A quarter of 10 in whole numbers is 2, so the clock goes from 10 to 12. A pause of 3 gives 0
    // and adds no time, but it still presents the page, which makes 3 in all.
    EXPECT_EQ(k.t.clock.Elapsed(), 12u);
    k.colors.Pause(3);
    EXPECT_EQ(k.t.clock.Elapsed(), 12u);
    EXPECT_EQ(k.t.display.presents, 3);
}

TEST(ChooseColorSet, MarkColoursFollowTheMainText) {
    Toolkit k;
    k.colors.ChooseColorSet();
    EXPECT_EQ(k.colors.Color(color::MainFrameFg), 15);
    EXPECT_EQ(k.colors.Color(color::BarBg), 1);
    EXPECT_EQ(k.colors.Color(color::MarkFg), 12);
    EXPECT_EQ(k.colors.Color(color::MarkBg), 1);
    k.colors.BlackAndWhite = true;
    // Setting BlackAndWhite does not recolour anything by itself; the set has to be chosen again
    // for the table to change.
    k.colors.ChooseColorSet();
    EXPECT_EQ(k.colors.Color(color::MainFrameFg), 0);
    EXPECT_EQ(k.colors.Color(color::SpareColor8), 9);
    EXPECT_EQ(k.colors.Color(color::MarkFg), 0);
    EXPECT_EQ(k.colors.Color(color::MarkBg), 7);
}

// A settings block with the colour marker, every colour 4 and the language letter given.
InstallBlock BlockWith(std::uint8_t language = 'E') {
    InstallBlock b;
    b.bytes[0x40] = 'C';
    b.bytes[0x41] = 'O';
    b.bytes[0x42] = 'L';
    // The 27 colours fill 0x43 to 0x5D, directly before the language letter at 0x5E.
    for (std::size_t i = 0; i < 27; ++i) b.bytes[0x43 + i] = 4;
    b.bytes[0x5E] = language;
    return b;
}

// Runs Startup with a given block, arguments and display mode. A fileSize below the full size
// writes just the first part of the block, to imitate a file cut short.
struct StartedWithBlock {
    StartedWithBlock(const InstallBlock& block, std::vector<std::string> arguments = {}, bool monochrome = false,
                     std::size_t fileSize = InstallBlock::kSize)
        {
        k.WriteSettingsBlock(std::string_view(reinterpret_cast<const char*>(block.bytes.data()), fileSize));
        k.t.environment.arguments = std::move(arguments);
        k.colors.SetVideoModeMonochrome(monochrome);
        k.colors.Startup();
    }
    Toolkit k;
};

TEST(InstallBlock, ColoursAreTakenOnlyOnAColourDisplayWithoutW) {
    EXPECT_EQ(StartedWithBlock(BlockWith()).k.colors.Color(color::MainTextFg), 4);
    // Entries 28 and 29 keep what the chosen set gave them.
    EXPECT_EQ(StartedWithBlock(BlockWith()).k.colors.Color(color::MarkFg), 12);
    // 7 is the main text colour of the black and white set, chosen by a monochrome display or by
    // /W. Without the marker the display stays in colour and shows that set's own 15, not the 4
    // from the block.
    EXPECT_EQ(StartedWithBlock(BlockWith(), {}, true).k.colors.Color(color::MainTextFg), 7);
    EXPECT_EQ(StartedWithBlock(BlockWith(), {"/W"}).k.colors.Color(color::MainTextFg), 7);
    InstallBlock noMarker = BlockWith();
    noMarker.bytes[0x42] = 'X';
    EXPECT_EQ(StartedWithBlock(noMarker).k.colors.Color(color::MainTextFg), 15);
}

TEST(InstallBlock, AShortFileCountsAsZeros) {
    // The marker, colours and language letter all lie within these 511 bytes, yet none of them is
    // used: a short file is discarded as a whole.
    StartedWithBlock s(BlockWith('H'), {}, false, 511);
    EXPECT_EQ(s.k.colors.Color(color::MainTextFg), 15);
    EXPECT_EQ(s.k.colors.LanguageCode, 'E');
}

// The letter must be a capital from the accepted set, so h gives E. H and A also turn on
// RightToLeft.
TEST(InstallBlock, LanguageLetterOutsideTheAcceptedTenGivesE) {
    struct Case { std::uint8_t letter; char want; bool rightToLeft; };
    for (auto c : std::initializer_list<Case>{{'H', 'H', true}, {'A', 'A', true}, {'G', 'G', false},
                                              {'U', 'U', false}, {0, 'E', false}, {'B', 'E', false},
                                              {'h', 'E', false}}) {
        StartedWithBlock s(BlockWith(c.letter));
        EXPECT_EQ(s.k.colors.LanguageCode, c.want) << int(c.letter);
        EXPECT_EQ(s.k.colors.RightToLeft, c.rightToLeft) << int(c.letter);
    }
}

// The check byte has to be the complement of the switches: 0x01 goes with 0xFE, 0x03 with 0xFC. If
// it does not match, the switches are ignored. Bit 0 sets BlackAndWhite and bit 1 NoWindowSound.
TEST(InstallBlock, DefaultSwitchesNeedTheirCheckByte) {
    struct Case { std::uint8_t defaults, check; bool blackAndWhite, noSound; };
    for (auto c : std::initializer_list<Case>{
             {0x01, 0xFE, true, false}, {0x01, 0x00, false, false}, {0x02, 0xFD, false, true},
             {0x03, 0xFC, true, true}}) {
        InstallBlock b;
        b.bytes[0xF0] = c.defaults;
        b.bytes[0xF1] = c.check;
        StartedWithBlock s(b);
        EXPECT_EQ(s.k.colors.BlackAndWhite, c.blackAndWhite) << int(c.defaults) << "/" << int(c.check);
        EXPECT_EQ(s.k.colors.NoWindowSound, c.noSound) << int(c.defaults) << "/" << int(c.check);
    }
    InstallBlock fast;
    // This switch takes effect although no check byte is set for it.
    fast.bytes[0xFD] = 1;
    EXPECT_TRUE(StartedWithBlock(fast).k.colors.FastDelays);
}

// A switch counts when the joined text ends after it or another slash follows, so /W/S sets both
// while /WX sets neither. Letter case does not matter, but the slash is required.
TEST(ScanDisplaySwitches, RecognisesWholeSwitchesInTheJoinedArguments) {
    struct Case { std::vector<std::string> args; bool w, s, hf, xp; };
    for (const auto& c : std::vector<Case>{
             {{"/W"}, true, false, false, false},
             {{"/w"}, true, false, false, false},
             {{"/WX"}, false, false, false, false},
             {{"/WIDE"}, false, false, false, false},
             {{"/W", "/S"}, true, true, false, false},
             {{"/W/S"}, true, true, false, false},
             {{"/S", "X"}, false, false, false, false},  // joined: "/SX"
             {{"x /s"}, false, true, false, false},
             {{"/HF", "/XP"}, false, false, true, true},
             {{"/H"}, false, false, false, false},
             {{"-W"}, false, false, false, false}}) {
        Toolkit k;
        k.colors.ScanDisplaySwitches(c.args);
        std::string name = c.args.front();
        EXPECT_EQ(k.colors.BlackAndWhite, c.w) << name;
        EXPECT_EQ(k.colors.NoWindowSound, c.s) << name;
        EXPECT_EQ(k.colors.UseScreenFont, c.hf) << name;
        EXPECT_EQ(k.colors.NoWindowAnimation, c.xp) << name;
    }
}

TEST(ScanDisplaySwitches, QuietSharingErrorsOnlyWithOptionBitZero) {
    InstallBlock allowed;
    allowed.bytes[0x91] = 1;
    EXPECT_TRUE(StartedWithBlock(allowed, {"/L0"}).k.colors.QuietSharingErrors);
    EXPECT_FALSE(StartedWithBlock(InstallBlock{}, {"/L0"}).k.colors.QuietSharingErrors);
    // This argument ends in the letter O and not the digit 0, so it is not recognised even though
    // the option bit is set.
    EXPECT_FALSE(StartedWithBlock(allowed, {"/LO"}).k.colors.QuietSharingErrors);
}

TEST(ColorsStartup, WritesItsTraceLine) {
    Toolkit k;
    k.trace.TraceStartup = true;
    k.trace.StartupCounter = 2;
    k.colors.Startup();
    // The line shows the counter as it was before the call, padded to two places; it moves on to 3
    // for the next line.
    EXPECT_EQ(k.t.out.written, " 2  COLORS   - DONE.\n");
    EXPECT_EQ(k.trace.StartupCounter, 3);
}

}  // namespace
}  // namespace qm
