/*
 * Runs key and mouse input, the cursor and the startup arguments on scripted devices. GetKey
 * leaves its result in the shared LastKey, LastKeyExtended and CancelFlag, where the tests read
 * it. Keys and mouse reports are queued before the call, because it waits until something counts
 * as a key. A key typed after a delay serves as proof that the mouse reports before it gave none.
 */
#include "toolkit/input.h"

#include <gtest/gtest.h>

#include <initializer_list>

#include "platform/programexit.h"
#include "support/toolkitfixture.h"

namespace qm {
namespace {

// Only y varies, since movement counts by bands of 32 units: 71 / 32 = 2, so 71 lies in band 2.
MouseState At(int y, bool left = false, bool right = false, bool middle = false) {
    MouseState m;
    m.x = 319;
    m.y = y;
    m.left = left;
    m.right = right;
    m.middle = middle;
    return m;
}

// A toolkit with a mouse whose pointer rests in the middle band.
struct WithMouse : Toolkit {
    // The mouse is set up before Start, because the startup decides there whether MousePresent is
    // set.
    WithMouse() {
        t.mouse.present = true;
        t.mouse.state = At(71);
        Start();
    }
    void Key(std::uint8_t key, bool extended) {
        EXPECT_EQ(shared.LastKey, key);
        EXPECT_EQ(shared.LastKeyExtended, extended);
    }
};

TEST(GetKey, F1IsExtendedAndSemicolonIsNot) {
    Toolkit k;
    k.Start();
    // The F1 scan code and the semicolon are both 59, so the extended flag alone tells them apart.
    k.t.keyboard.Extended(key::F1).Type(";");
    k.input.GetKey();
    EXPECT_EQ(k.shared.LastKey, 59);
    EXPECT_TRUE(k.shared.LastKeyExtended);
    k.input.GetKey();
    EXPECT_EQ(k.shared.LastKey, 59);
    EXPECT_FALSE(k.shared.LastKeyExtended);
}

TEST(GetKey, EscSetsCancelFlagAndAnExtended27DoesNot) {
    Toolkit k;
    k.Start();
    // A plain 27 is Esc and sets the flag; the extended 27 and the letter clear it, even when the
    // test itself had set it.
    k.t.keyboard.Type("\x1b").Extended(27).Type("a");
    k.input.GetKey();
    EXPECT_TRUE(k.shared.CancelFlag);
    k.input.GetKey();
    EXPECT_FALSE(k.shared.CancelFlag);
    k.shared.CancelFlag = true;
    k.input.GetKey();
    EXPECT_FALSE(k.shared.CancelFlag);
}

TEST(GetKey, MouseButtonsAreEscEnterAndSpaceAndLeftWinsOverRight) {
    struct Case { MouseState m; std::uint8_t key; bool cancel; };
    for (auto c : std::initializer_list<Case>{{At(71, false, true), 27, true},
                                              {At(71, true), 13, false},
                                              {At(71, false, false, true), 32, false},
                                              {At(71, true, true), 13, false}}) {
        WithMouse k;
        k.t.mouse.queued = {c.m};
        k.input.GetKey();
        k.Key(c.key, false);
        EXPECT_EQ(k.shared.CancelFlag, c.cancel) << int(c.key);
    }
}

TEST(GetKey, AHeldButtonCountsOnce) {
    WithMouse k;
    k.t.mouse.queued = {At(71, true)};
    k.input.GetKey();
    k.Key(13, false);
    // The button is still down, so this call must pass over it and wait for the typed a. It counts
    // again after the release queued below.
    k.t.keyboard.After(500).Type("a");
    k.input.GetKey();
    k.Key('a', false);
    k.t.mouse.queued = {At(71), At(71, true)};
    k.t.keyboard.After(1000);
    k.input.GetKey();
    k.Key(13, false);
}

TEST(GetKey, EachBandCrossedIsOneKeyAndTheEdgeBandsAreNotRecentred) {
    WithMouse k;
    struct Step { int y; std::uint8_t key; };  // key 'z': the mouse gave none
    // Bands 0 and 6 are the edges. 199 lies in band 6 and gives one Down however far the jump. 195
    // stays in band 6 and 31 in band 0, so neither gives a key, while 32 leaves band 0 and is
    // Down.
    for (Step step : {Step{100, 80}, Step{199, 80}, Step{195, 'z'}, Step{160, 72}, Step{40, 72}, Step{10, 72},
                      Step{0, 'z'}, Step{31, 'z'}, Step{32, 80}}) {
        k.t.mouse.queued = {At(step.y)};
        if (step.key == 'z') k.t.keyboard.After(200).Type("z");
        k.input.GetKey();
        k.Key(step.key, step.key != 'z');
    }
}

TEST(GetKey, TheFirstReportOnlyPlacesThePointer) {
    Toolkit k;
    k.t.mouse.present = true;
    k.t.mouse.state.placed = false;  // a terminal before the pointer first moved
    k.Start();
    // An unplaced pointer has no band to compare with, so 190 gives no key and becomes the
    // starting point; 100 is then higher up and gives 72, Up.
    k.t.mouse.queued = {At(190)};
    k.t.keyboard.After(200).Type("z");
    k.input.GetKey();
    EXPECT_EQ(k.shared.LastKey, 'z');
    k.t.mouse.queued = {At(100)};
    k.input.GetKey();
    EXPECT_EQ(k.shared.LastKey, 72);
    EXPECT_TRUE(k.shared.LastKeyExtended);
}

TEST(GetKey, MovementWithinABandGivesNoKey) {
    WithMouse k;
    k.t.mouse.queued = {At(64), At(95)};  // both band 2
    k.t.keyboard.After(200).Type("z");
    k.input.GetKey();
    k.Key('z', false);
}

TEST(GetKey, SleepsUntilTheClocksNextSecondAndKeepsTheClockCurrent) {
    Toolkit k;
    k.Start();
    k.windows.ClockOn = true;
    k.t.keyboard.After(5000).Type("a");
    k.input.GetKey();
    EXPECT_LE(k.t.display.presents, 7);
    EXPECT_GE(k.t.display.presents, 5);
    EXPECT_EQ(k.Row(1, 68, 77), " 10:30:05 ");
    EXPECT_EQ(k.input.LastKeyTime.second, 5);
}

// Idle with a mouse whose reports end a wait by themselves (the terminal's): the wait
// lasts until the clock's next second, not 25 ms slices; a mouse that cannot end a wait
// is still polled.
TEST(GetKey, IdleWithATerminalsMouseWakesOnlyForTheClock) {
    struct Case { bool endsWaits; int atMost; int atLeast; };
    // The key comes after 10 seconds. A mouse that ends waits allows about two waits a second at
    // most; otherwise slices of 25 ms make 1000 / 25 = 40 a second, 400 in all.
    for (auto c : std::initializer_list<Case>{{true, 2 * 10 + 1, 9}, {false, 40 * 10 + 1, 40 * 10 - 1}}) {
        WithMouse k;
        k.t.mouse.endsKeyWaits = c.endsWaits;
        k.windows.ClockOn = true;
        k.t.keyboard.After(10000).Type("a");
        k.input.GetKey();
        k.Key('a', false);
        EXPECT_LE(k.t.keyboard.waits, c.atMost) << c.endsWaits;
        EXPECT_GE(k.t.keyboard.waits, c.atLeast) << c.endsWaits;
    }
}

TEST(GetKeyWithin, TimesOutOnlyPastTheMinutesSinceTheLastKey) {
    Toolkit k;
    k.Start();
    k.windows.ClockOn = true;
    k.t.keyboard.After(10 * 60 * 1000).Type("a");
    EXPECT_FALSE(k.input.GetKeyWithin(1));
    EXPECT_GT(k.t.clock.Elapsed(), 60000u);
    EXPECT_LE(k.t.clock.Elapsed(), 62000u);
    // 0 means no time limit: the call waits through the remaining minutes for the key, which sets
    // LastKeyTime to 10:40.
    EXPECT_TRUE(k.input.GetKeyWithin(0));
    EXPECT_EQ(k.shared.LastKey, 'a');
    EXPECT_EQ(k.input.LastKeyTime.minute, 40);
}

TEST(KeyInSets, TestsThePlainSetForAPlainKey) {
    Toolkit k;
    k.shared.LastKey = 13;
    k.shared.LastKeyExtended = false;
    // The first set holds plain codes, the second extended ones, and the flag decides which is
    // looked at.
    EXPECT_TRUE(k.input.KeyInSets(Codes({13}), Codes({})));
    EXPECT_FALSE(k.input.KeyInSets(Codes({}), Codes({13})));
    k.shared.LastKeyExtended = true;
    EXPECT_TRUE(k.input.KeyInSets(Codes({}), Codes({13})));
}

TEST(Cursor, HiddenByShapeAndPositionAndShownWithTheStartShape) {
    Toolkit k;
    // Set before Start, which takes this shape as the one ShowCursor gives back. A monochrome
    // display gets 12 to 13 instead.
    k.t.page.cursorStart = 11;
    k.t.page.cursorEnd = 12;
    k.Start();
    k.input.HideCursor();
    EXPECT_FALSE(k.t.page.CursorVisible());
    EXPECT_EQ(k.t.page.cursorColumn, 81);
    k.input.ShowCursor();
    EXPECT_EQ(k.t.page.cursorStart, 11);
    EXPECT_EQ(k.t.page.cursorEnd, 12);
    k.colors.MonochromeDisplay = true;
    k.input.ShowCursor();
    EXPECT_EQ(k.t.page.cursorStart, 12);
    EXPECT_EQ(k.t.page.cursorEnd, 13);
}

TEST(IoStartup, ProgramAsFirstArgumentPrintsTheProgramFileAndEnds) {
    Toolkit k;
    k.t.environment.arguments = {"/program"};
    // The startup ends the program by throwing ProgramExit, so Start must not return. The path
    // printed is the one the fixture gave to Input.
    try {
        k.Start();
        FAIL() << "the program went on";
    } catch (const ProgramExit& e) {
        EXPECT_EQ(e.code, 0);
    }
    EXPECT_EQ(k.t.out.written, "\nC:\\QM\\QMCONSOL.EXE\n");
    EXPECT_GE(k.t.clock.Elapsed(), 1250u);
    bool beeped = false;
    for (auto e : k.t.speaker.events) beeped |= e.hertz == 840;
    EXPECT_TRUE(beeped);
}

TEST(IoStartup, NoMouseCountsOnlyAsFirstArgument) {
    for (bool first : {true, false}) {
        Toolkit k;
        k.t.mouse.present = true;
        k.t.environment.arguments = first ? std::vector<std::string>{"/nomouse", "x"}
                                          : std::vector<std::string>{"x", "/NOMOUSE"};
        k.Start();
        EXPECT_EQ(k.input.MousePresent, !first);
    }
}

TEST(IoStartup, EmptiesTheIgnoredCodesFillsTheCaptionsAndTraces) {
    Toolkit k;
    // Set before Start to show that the startup empties them. The captions are filled by the
    // function that Start hands to input.Startup.
    k.shared.IgnoredIoErrors = Codes({2, 3});
    k.trace.TraceStartup = true;
    k.Start();
    EXPECT_TRUE(k.shared.IgnoredIoErrors.none());
    EXPECT_EQ(k.boxes.ButtonCaptions[0].Str(), "Retry");
    EXPECT_EQ(k.boxes.ButtonCaptions[9].Str(), "Quit");
    EXPECT_NE(k.t.out.written.find(" 2  IO       - DONE.\n"), std::string::npos);
}

}  // namespace
}  // namespace qm
