/*
 * These tests drive the toolkit's window routines and then read the character page back, cell by
 * cell, to see what was drawn. Most start from a page filled with one letter and one attribute, so
 * a cell that a routine touched, or failed to restore, differs from its neighbours. The usual path
 * sets up a window's rectangle and looks, opens it, writes or draws, and sometimes closes it.
 * Display, clock, allocator and output are test doubles reached through t, which lets animation
 * time, memory failure and messages be checked as exact values.
 */
#include "toolkit/windows.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/programexit.h"
#include "support/toolkitfixture.h"

namespace qm {
namespace {

using testing::Cp437;

// A started toolkit on a page full of 'x' in 1Fh, so that drawing and shadows show.
struct Screen : Toolkit {
    // The fill comes after Start, so it also covers whatever starting up left on the page.
    Screen() {
        Start();
        t.page.Clear(0x1F);
        for (int r = 1; r <= 25; ++r)
            for (int c = 1; c <= 80; ++c) t.page.SetChar(c, r, 'x');
    }
    // A window with its own colours (text 15 on 1, frame 14 on 1), single frame, not animated.
    TextWindow& Box(int l, int top, int r, int b, bool shadow = false, bool animate = false) {
        // Each call sets up the one member win again and returns a reference to it, so a Screen
        // has one box at a time.
        windows.SetWindowRect(l, top, r, b, win);
        windows.InitWindow(15, 1, 14, 1, shadow, animate, false, 0, win);
        return win;
    }
    TextWindow win;
};

// Columns 70 to 80 hold 11 characters, so A to K appear and the other 9 are dropped rather than
// wrapped to the next row.
TEST(WriteAt, IsCutAtTheRightEdgeOfTheOutputWindow) {
    Screen s;
    s.windows.WriteAt(70, 3, "ABCDEFGHIJKLMNOPQRST", 0x4E);
    EXPECT_EQ(s.Row(3, 68, 80), "xxABCDEFGHIJK");
    EXPECT_EQ(s.t.page.Attr(80, 3), 0x4E);
    EXPECT_EQ(s.t.page.Attr(69, 3), 0x1F);
}

TEST(WriteAt, TrailingZeroWritesAtAbsolutePositionsFromInsideABox) {
    Screen s;
    // The frame takes column 10 and row 5, so position (1, 1) of the box is screen (11, 6) and the
    // write at (2, 1) lands on (12, 6).
    s.windows.OpenWindow(s.Box(10, 5, 30, 10));
    s.windows.WriteAt(2, 1, "in", 0x70);
    EXPECT_EQ(s.Row(6, 11, 14), " in ");
    // The zero has to be appended to a std::string, because a literal's own terminator is not
    // counted in its length. With it, row 3 means screen row 3, above the box, although the box is
    // the output window.
    s.windows.WriteAt(70, 3, std::string("ABCDEFGHIJKLMNOPQRST") + '\0', 0x4E);
    EXPECT_EQ(s.Row(3, 69, 80), "xABCDEFGHIJK");
    // Within the box the same write would start at column 79 and be cut to nothing.
    s.windows.WriteAt(70, 3, "ABC", 0x4E);
    // Row 3 of the box is screen row 8. Its blanks, its right frame at column 30 and the 'x'
    // beyond must all be intact.
    EXPECT_EQ(s.Row(8, 26, 31), Cp437("    │x"));
}

TEST(OpenWindow, ShadowFallsBelowAndRightWithinTheScreen) {
    Screen s;
    s.windows.OpenWindow(s.Box(10, 5, 20, 10, true));
    EXPECT_EQ(s.t.page.Attr(11, 11), 0x07);   // row below, from left + 1
    EXPECT_EQ(s.t.page.Attr(21, 11), 0x07);   // to right + 1
    EXPECT_EQ(s.t.page.Attr(10, 11), 0x1F);
    EXPECT_EQ(s.t.page.Attr(21, 6), 0x07);    // column right, from top + 1
    EXPECT_EQ(s.t.page.Attr(21, 5), 0x1F);
    EXPECT_EQ(s.t.page.Char(21, 6), 'x');     // a shadow keeps the characters
    EXPECT_EQ(s.t.page.Attr(9, 8), 0x1F);
}

TEST(OpenWindow, NoShadowRowBelowRow24NorColumnPast80) {
    Screen s;
    // This box touches column 80 and row 24, so its shadow would need column 81 and row 25. Both
    // are left out, and the shadow does not move to the left side instead.
    s.windows.OpenWindow(s.Box(60, 20, 80, 24, true));
    for (int c = 1; c <= 80; ++c) EXPECT_EQ(s.t.page.Attr(c, 25), 0x1F) << c;
    EXPECT_EQ(s.t.page.Attr(59, 22), 0x1F);
}

// The mirror image of the ordinary shadow: the row below runs from left - 1 to right - 1, here 9
// to 19, and the column stands at left - 1 from top + 1 down.
TEST(OpenWindow, RightToLeftShadowFallsLeftAndBelowLeft) {
    Screen s;
    s.colors.RightToLeft = true;
    s.windows.OpenWindow(s.Box(10, 5, 20, 10, true));
    EXPECT_EQ(s.t.page.Attr(9, 11), 0x07);
    EXPECT_EQ(s.t.page.Attr(19, 11), 0x07);
    EXPECT_EQ(s.t.page.Attr(20, 11), 0x1F);
    EXPECT_EQ(s.t.page.Attr(9, 6), 0x07);
    EXPECT_EQ(s.t.page.Attr(9, 5), 0x1F);
    EXPECT_EQ(s.t.page.Attr(21, 6), 0x1F);
}

TEST(OpenWindow, BlackOnBlackInteriorIsClearedInLightGrey) {
    Screen s;
    s.windows.SetWindowRect(10, 5, 20, 10, s.win);
    // With text 0 on 0 the cleared interior would get attribute 0x00, and anything typed there
    // would be invisible. The expected 0x07 replaces it. The 1 before the window selects the
    // double frame.
    s.windows.InitWindow(0, 0, 7, 0, false, false, false, 1, s.win);
    s.windows.OpenWindow(s.win);
    EXPECT_EQ(s.Row(5, 10, 20), Cp437("╔═════════╗"));
    EXPECT_EQ(s.Row(7, 10, 20), Cp437("║         ║"));
    EXPECT_EQ(s.t.page.Attr(15, 7), 0x07);
    // Afterwards the interior is the output window with the cursor at its (1, 1).
    EXPECT_EQ(s.windows.Output().Height(), 4);
    // The interior excludes the frame: 20 - 10 - 1 = 9 columns and 10 - 5 - 1 = 4 rows.
    EXPECT_EQ(s.windows.Output().Width(), 9);
    EXPECT_EQ(s.t.page.cursorColumn, 11);
    EXPECT_EQ(s.t.page.cursorRow, 6);
}

TEST(OpenWindow, AnimationPresentsEveryStepOnTheVirtualClock) {
    Screen s;
    s.windows.OpenWindow(s.Box(1, 1, 80, 24, false, true));
    EXPECT_GE(s.t.display.presents, 10);
    // Each presented step costs exactly 10 units of virtual time, so a step shown without its
    // pause, or a pause without a step, breaks the equation.
    EXPECT_EQ(s.t.clock.Elapsed(), 10u * static_cast<unsigned>(s.t.display.presents));
    EXPECT_EQ(s.Row(12, 1, 3), Cp437("│  "));
}

TEST(DrawScrollBar, EverythingVisibleDrawsThePlainSide) {
    Screen s;
    s.windows.OpenWindow(s.Box(10, 5, 30, 20));
    s.windows.DrawScrollBar(10, 100, 1, s.win);
    EXPECT_EQ(s.t.page.Char(30, 6), 0x1E);
    // The second call draws over the first bar, so it must also take away the arrows and the
    // thumb. 0xB3 is the single vertical line of code page 437.
    s.windows.DrawScrollBar(10, 10, 1, s.win);
    for (int r = 6; r <= 19; ++r) EXPECT_EQ(s.t.page.Char(30, r), 0xB3) << r;
}

TEST(DrawScrollBar, LastPageEndsTheThumbOnTheLastTrackCell) {
    Screen s;
    s.windows.OpenWindow(s.Box(10, 5, 30, 20));
    s.windows.DrawScrollBar(10, 100, 91, s.win);
    std::string bar;
    for (int r = 6; r <= 19; ++r) bar.push_back(static_cast<char>(s.t.page.Char(30, r)));
    EXPECT_EQ(bar, Cp437("\x1E░░░░░░░░░░▓▓\x1F"));
    // The arrow has the frame's colours swapped, while the track keeps them as they are.
    EXPECT_EQ(s.t.page.Attr(30, 6), MakeAttr(1, 14));
    EXPECT_EQ(s.t.page.Attr(30, 7), MakeAttr(14, 1));
    // Track cells count from 0, so 11 is the last of the 12.
    EXPECT_EQ(s.win.thumbLast, 11);
}

TEST(SetWindowTitle, CentresTheTitleBetweenItsEnds) {
    Screen s;
    s.windows.OpenWindow(s.Box(1, 1, 80, 10));
    s.windows.SetWindowTitle("ABCDEF", s.win);
    // The title and its two end pieces take 8 of 80 columns. That leaves 36 on each side, so the
    // left end stands at column 37 and the text starts at 38.
    EXPECT_EQ(s.Row(1, 36, 45), Cp437("─┤ABCDEF├─"));
    EXPECT_EQ(s.t.page.Attr(38, 1), s.colors.Attr(color::TitleFg, color::TitleBg));
    EXPECT_EQ(s.t.page.Attr(37, 1), MakeAttr(14, 1));
}

// The window is 8 columns wide and has 6 between its corners. Seven letters become three and an
// ellipsis, which is 6 again, while six letters fit unchanged.
TEST(SetWindowTitle, SevenCharactersAreShortenedOnANarrowWindowSixAreNot) {
    Screen s;
    s.windows.OpenWindow(s.Box(10, 5, 17, 8));
    s.windows.SetWindowTitle("ABCDEFG", s.win);
    EXPECT_EQ(s.win.title.Str(), "ABC...");
    s.windows.SetWindowTitle("ABCDEF", s.win);
    EXPECT_EQ(s.win.title.Str(), "ABCDEF");
    // An empty footer must leave the bottom line whole, with no end pieces around nothing.
    s.windows.SetWindowFooter("", s.win);
    EXPECT_EQ(s.Row(8, 10, 17), Cp437("└──────┘"));
}

// CloseWindow brings back the whole page as it was at opening, while the shrinking close restores
// the window, its shadow and row 25 only. So OUTSIDE on row 20 tells the two apart, and BAR on row
// 25 vanishes either way.
TEST(CloseWindowShrinking, KeepsTextWrittenOutsideTheWindowWhileCloseWindowWipesIt) {
    for (bool shrinking : {true, false}) {
        Screen s;
        s.windows.OpenWindow(s.Box(20, 5, 40, 12, true, true));
        s.windows.WriteAt(60, 20, std::string("OUTSIDE") + '\0', 0x4E);
        s.windows.WriteAt(1, 25, std::string("BAR") + '\0', 0x4E);
        if (shrinking)
            s.windows.CloseWindowShrinking(s.win);
        else
            s.windows.CloseWindow(s.win);
        EXPECT_EQ(s.Row(20, 60, 66), shrinking ? "OUTSIDE" : "xxxxxxx") << shrinking;
        EXPECT_EQ(s.Row(25, 1, 3), "xxx") << shrinking;
        // Rows 5 to 13 and columns 20 to 41 take in the shadow, one cell beyond the box on each of
        // the two sides.
        for (int r = 5; r <= 13; ++r) EXPECT_EQ(s.Row(r, 20, 41), std::string(22, 'x')) << r;
        EXPECT_EQ(s.t.page.Attr(41, 8), 0x1F);
    }
}

TEST(CloseWindow, BringsBackTheOutputWindowCursorAndAttribute) {
    Screen s;
    // Cursor and attribute are set before the box opens, since opening moves the output window and
    // the cursor into the box. Closing must return to this 26 by 6 window and to the position
    // counted within it.
    s.windows.SetOutputWindow(5, 5, 30, 10);
    s.windows.GotoXY(3, 2);
    s.colors.TextAttr = 0x2A;
    s.windows.OpenWindow(s.Box(20, 5, 40, 12));
    s.windows.CloseWindow(s.win);
    EXPECT_EQ(s.windows.WhereX(), 3);
    EXPECT_EQ(s.windows.WhereY(), 2);
    EXPECT_EQ(s.colors.TextAttr, 0x2A);
    EXPECT_EQ(s.windows.Output().Height(), 6);
    EXPECT_EQ(s.windows.Output().Width(), 26);
}

TEST(CloseWindow, RedrawsTheClockWithTheTimeOfClosing) {
    Screen s;
    s.windows.ClockOn = true;
    s.windows.OpenWindow(s.Box(20, 5, 40, 12));
    // The time changes while the window is open. Putting back the saved page alone could not show
    // 08:09:10, so the clock must be drawn after the restore.
    s.t.clock.SetNow(1997, 1, 2, 8, 9, 10);
    s.windows.CloseWindow(s.win);
    EXPECT_EQ(s.Row(1, 4, 13), " 01-02-97 ");
    EXPECT_EQ(s.Row(1, 68, 77), " 08:09:10 ");
    EXPECT_EQ(s.t.page.Attr(70, 1), 0x1F);  // only the characters are written
}

// The save area is allocated when the window is set up, so a lack of memory shows here and not at
// opening. A w of its own is used because Box would already have set up win.
TEST(InitWindow, NoMemoryForTheSaveAreaEndsWithCode8) {
    Screen s;
    s.t.allocator.FailAt(1);
    TextWindow w;
    try {
        s.windows.InitWindow(7, 0, 7, 0, false, false, false, 0, w);
        FAIL() << "the program went on";
    } catch (const ProgramExit& e) {
        EXPECT_EQ(e.code, 8);
    }
    EXPECT_EQ(s.t.out.written, "Out of memory.\n");
}

TEST(CursorOutput, WrapsAtTheRightEdgeAndScrollsAtTheBottom) {
    Screen s;
    s.colors.TextAttr = 0x70;
    s.windows.SetOutputWindow(10, 5, 12, 6);
    // The window is 3 columns by 2 rows. "abc" and "def" fill it, and "g" needs a third row, so
    // "abc" scrolls away. The 'x' on either side shows that only the window scrolls.
    s.windows.Write("abcdefg");
    EXPECT_EQ(s.Row(5, 9, 13), "xdefx");
    EXPECT_EQ(s.Row(6, 9, 13), "xg  x");
    EXPECT_EQ(s.windows.WhereX(), 2);
    s.windows.LineEnd();
    EXPECT_EQ(s.Row(5, 10, 12), "g  ");
    s.windows.GotoXY(2, 1);
    // Clearing starts at the cursor, keeping the g before it, and stops at the window's edge,
    // keeping the 'x' in column 13.
    s.windows.ClearToLineEnd();
    EXPECT_EQ(s.Row(5, 10, 13), "g  x");
}

// On background 6 the highlight is 11, unless the text is already 11; then it is 15, so that the
// two still differ. In black and white, text 7 also gets 15.
TEST(HighlightColor, StandsOutOnTheBackground) {
    Screen s;
    TextWindow w;
    w.textBg = 6;
    w.textFg = 15;
    EXPECT_EQ(s.windows.HighlightColor(w), 11);
    w.textFg = 11;
    EXPECT_EQ(s.windows.HighlightColor(w), 15);
    s.colors.BlackAndWhite = true;
    w.textFg = 7;
    EXPECT_EQ(s.windows.HighlightColor(w), 15);
}

TEST(DirectStartup, StandardWindowsFollowTheDisplaySwitches) {
    Toolkit k;
    // Arguments and tracing must be set before Start, which acts on them. That is why this test
    // takes a plain Toolkit: Screen starts in its constructor.
    k.t.environment.arguments = {"/XP"};
    k.trace.TraceStartup = true;
    k.Start();
    EXPECT_FALSE(k.windows.MainWindow.animate);
    EXPECT_TRUE(k.windows.MainWindow.sound);
    EXPECT_EQ(k.windows.MainWindow.right, 80);
    EXPECT_EQ(k.windows.MainWindow.bottom, 24);
    EXPECT_TRUE(k.windows.ErrorWindow.shadow);
    EXPECT_EQ(k.windows.ErrorWindow.textFg, k.colors.Color(color::AccentFg));
    EXPECT_NE(k.t.out.written.find(" 1  DIRECT   - DONE.\n"), std::string::npos);
}

}  // namespace
}  // namespace qm

namespace qm {
namespace {

// The stray window never went through InitWindow. Closing it must leave the page alone, and an
// open and close with only a rectangle set must leave row 5, which crosses that rectangle, as it
// was.
TEST(WindowsNeverSetUp, ClosingOrOpeningAWindowWithoutSetUpDoesNotCrash) {
    Toolkit tk;
    tk.Start();
    std::string before = tk.Row(5);
    TextWindow stray;
    tk.windows.CloseWindow(stray);
    tk.windows.CloseWindowShrinking(stray);
    EXPECT_EQ(tk.Row(5), before);
    tk.windows.SetWindowRect(10, 4, 30, 8, stray);
    tk.windows.OpenWindow(stray);
    tk.windows.CloseWindow(stray);
    EXPECT_EQ(tk.Row(5), before);
}

}  // namespace
}  // namespace qm
