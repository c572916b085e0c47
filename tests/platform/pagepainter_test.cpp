#include "platform/pagepainter.h"

#include <gtest/gtest.h>

#include "support/terminalmodel.h"

namespace qm {
namespace {

// The control strings come from each terminal's description: xterm's plain rendition
// leaves its line-drawing set, the Linux console's has eight colours and brightens by
// bold, a VT100 has no colours at all and is the monochrome display.
TEST(AttributeSequence, ComesFromTheTerminalsDescription) {
    TerminalStyle sixteen{true, true, true}, eight{true, false, true}, mono{false, false, true};
    struct Case { const char* term; TerminalStyle style; std::uint8_t attr; const char* want; };
    for (const auto& c : std::initializer_list<Case>{
             {"xterm-256color", sixteen, 0x1F, "\x1b(B\x1b[m\x1b[97m\x1b[44m"},  // white on blue
             {"xterm-256color", sixteen, 0x4E, "\x1b(B\x1b[m\x1b[93m\x1b[41m"},  // yellow on red
             {"xterm-256color", sixteen, 0x62, "\x1b(B\x1b[m\x1b[32m\x1b[43m"},  // green on brown
             {"xterm-256color", sixteen, 0x9F, "\x1b(B\x1b[m\x1b[5m\x1b[97m\x1b[44m"},  // blinking
             {"screen-256color", sixteen, 0x38, "\x1b[m\x0f\x1b[90m\x1b[46m"},  // dark grey on cyan
             {"linux", eight, 0x1F, "\x1b[m\x0f\x1b[1m\x1b[37m\x1b[44m"},       // bright by bold
             {"linux", eight, 0xCE, "\x1b[m\x0f\x1b[1m\x1b[5m\x1b[33m\x1b[41m"},
             {"vt100", mono, 0x70, "\x1b[m\x0f\x1b[7m"},  // black on grey: reverse
             {"vt100", mono, 0x0F, "\x1b[m\x0f\x1b[1m"},
             {"vt100", mono, 0x87, "\x1b[m\x0f\x1b[5m"},
             {"xterm-256color", mono, 0x00, "\x1b(B\x1b[m\x1b[8m"}}) {  // invisible
        PagePainter painter(LookUpTerminal(c.term), c.style);
        EXPECT_EQ(painter.AttributeSequence(c.attr), c.want) << c.term << " " << std::hex << int(c.attr);
    }
}

TEST(PagePainter, FirstPaintClearsAndDrawsEveryCell) {
    PagePainter painter;
    TextPage page;
    page.SetChar(1, 1, 0xC9);
    page.cursorColumn = 81;
    std::string out = painter.Paint(page);
    EXPECT_EQ(out.rfind("\x1b(B\x1b[m\x1b[H\x1b[2J", 0), 0u);
    EXPECT_NE(out.find("\xe2\x95\x94"), std::string::npos);  // the double corner in UTF-8
    EXPECT_EQ(out.find("\x1b[?25h"), std::string::npos);
    EXPECT_NE(out.find("\x1b[?25l"), std::string::npos);
}

TEST(PagePainter, SendsOnlyTheChangedCellsAndOnlyTheColoursThatChange) {
    PagePainter painter;
    TextPage page;
    page.cursorColumn = 81;
    painter.Paint(page);
    EXPECT_EQ(painter.Paint(page), "");
    page.Set(10, 5, 'A', 0x1F);
    page.Set(11, 5, 'B', 0x1F);
    page.Set(3, 7, 'C', 0x17);
    page.Set(4, 7, 'D', 0x97);  // blink needs the plain rendition first
    EXPECT_EQ(painter.Paint(page),
              "\x1b[5;10H\x1b[97m\x1b[44mAB\x1b[7;3H\x1b[37mC\x1b(B\x1b[m\x1b[5m\x1b[37m\x1b[44mD");
}

TEST(PagePainter, PlacesAndShowsTheCursorOnlyWhenItChanges) {
    struct Case { const char* term; const char* underline; const char* block; const char* hide; };
    for (const auto& c : std::initializer_list<Case>{
             {"xterm-256color", "\x1b[4 q\x1b[?12l\x1b[?25h", "\x1b[2 q", "\x1b[?25l"},
             {"linux", "\x1b[?25h\x1b[?0c", "\x1b[?25h\x1b[?8c", "\x1b[?25l\x1b[?1c"}}) {
        PagePainter painter(LookUpTerminal(c.term));
        TextPage page;
        page.cursorColumn = 5;
        page.cursorRow = 3;
        std::string first = painter.Paint(page);
        EXPECT_NE(first.find(std::string("\x1b[3;5H") + c.underline), std::string::npos) << c.term;  // lines 6-7
        EXPECT_EQ(painter.Paint(page), "");
        page.cursorStart = 0x20;  // the invisible shape
        EXPECT_EQ(painter.Paint(page), c.hide) << c.term;
        page.cursorStart = 6;
        page.cursorRow = 4;
        std::string shown = painter.Paint(page);
        EXPECT_EQ(shown.rfind("\x1b[4;5H", 0), 0u) << c.term;
        page.cursorStart = 0;  // lines 0-7: block
        EXPECT_EQ(painter.Paint(page), c.block) << c.term;
        page.cursorColumn = 81;  // outside the page
        EXPECT_EQ(painter.Paint(page), c.hide) << c.term;
    }
}

TEST(PagePainter, ShowsBytesInTheCodePageOfTheLanguage) {
    PagePainter painter;
    TextPage page;
    page.cursorColumn = 81;
    painter.Paint(page);
    page.SetChar(1, 1, 0x80);
    EXPECT_NE(painter.Paint(page).find("\xc3\x87"), std::string::npos);  // 437: C cedilla
    painter.SetCodePage(866);
    EXPECT_NE(painter.Paint(page).find("\xd0\x90"), std::string::npos);  // 866: Cyrillic A, page redrawn
}

// Without UTF-8 (LANG=C) frames and shades come from the alternate character set, as
// the description names it, and letters beyond ASCII as their nearest ASCII; nothing
// is a question mark.
TEST(PagePainter, WithoutUtf8DrawsLinesFromTheAlternateCharacterSet) {
    struct Case { const char* term; int codePage; std::vector<std::uint8_t> bytes; const char* want; };
    for (const auto& c : std::initializer_list<Case>{
             {"xterm-256color", 437, {0xC9, 0xCD, 'z', 0x82, 0xB0}, "\x1b[2;1H\x1b(0lq\x1b(Bze\x1b(0a"},
             {"linux", 437, {0xDA, 0xDB, 'z'}, "\x1b[2;1H\x0el0\x0fz"},
             {"xterm-256color", 437, {0xDB}, "\x1b[2;1H#"},  // xterm has no solid block
             // The medium and dark shades (a scroll bar's thumb) are the solid block, or
             // '#' without one: never the light shade's checker board (its track).
             {"linux", 437, {0xB0, 0xB1, 0xB2}, "\x1b[2;1H\x0e" "a00"},
             {"xterm-256color", 437, {0xB0, 0xB1, 0xB2}, "\x1b[2;1H\x1b(0a\x1b(B##"},
             {"linux", 866, {0x80, 0xE0, 0xB3}, "\x1b[2;1HAr\x0ex"},
             {"linux", 852, {0xB5, 0xC9}, "\x1b[2;1HA\x0el"},  // 852: B5h is a letter
             {"vt100", 862, {0x80, 0xC4}, "\x1b[2;1Ha\x0eq"}}) {
        PagePainter painter(LookUpTerminal(c.term), {true, true, false});
        painter.SetCodePage(c.codePage);
        TextPage page;
        page.cursorColumn = 81;
        painter.Paint(page);
        for (std::size_t i = 0; i < c.bytes.size(); ++i) page.SetChar(static_cast<int>(i) + 1, 2, c.bytes[i]);
        EXPECT_EQ(painter.Paint(page), c.want) << c.term << " " << c.codePage;
    }
    // A terminal without a line-drawing set: the light shade is not the dark one either.
    TerminalCapabilities plainAscii = LookUpTerminal("vt100");
    plainAscii.lineCharsOn.clear();
    plainAscii.lineCharsOff.clear();
    PagePainter ascii(plainAscii, {false, false, false});
    TextPage shades;
    shades.cursorColumn = 81;
    ascii.Paint(shades);
    for (int c = 1; c <= 3; ++c) shades.SetChar(c, 2, static_cast<std::uint8_t>(0xAF + c));
    EXPECT_EQ(ascii.Paint(shades), "\x1b[2;1H:##");
    for (int codePage : {437, 852, 862, 866}) {
        PagePainter painter(LookUpTerminal("vt100"), {false, false, false});
        painter.SetCodePage(codePage);
        TextPage page;
        for (int b = 1; b < 256; ++b) page.SetChar(1 + (b - 1) % 80, 1 + (b - 1) / 80, static_cast<std::uint8_t>(b));
        std::string out = painter.Paint(page);
        for (char ch : out) EXPECT_EQ(static_cast<unsigned char>(ch) & 0x80, 0) << codePage;
    }
}

// A window of 16 rows like the log viewer's, between a title and a frame, with a bar
// at its right edge.
TextPage ViewerPage(int firstLine) {
    TextPage page;
    for (int c = 1; c <= 80; ++c) page.Set(c, 1, ' ', 0x70);
    for (int r = 5; r <= 22; ++r) {
        page.Set(1, r, 0xBA, 0x1F);
        page.Set(80, r, 0xBA, 0x1F);
    }
    for (int r = 6; r <= 21; ++r) {
        // Lines of different texts and lengths, as a log has.
        int line = firstLine + r - 6;
        for (int c = 2; c <= 78; ++c) {
            bool text = c < 20 + (line * 37) % 58;
            page.Set(c, r, static_cast<std::uint8_t>(text ? 'a' + (line * line * 31 + c * 17) % 26 : ' '), 0x1E);
        }
        page.Set(79, r, r - 6 == firstLine % 16 ? 0xDB : 0xB0, 0x13);
    }
    page.cursorColumn = 81;
    return page;
}

// Down and Up scroll the window's rows in the terminal: far fewer bytes than drawing the
// page, and the terminal shows the page all the same.
TEST(PagePainter, ScrollsRowsThatMovedByOneWithinAWindow) {
    for (const char* term : {"xterm-256color", "screen-256color", "tmux-256color"}) {
        PagePainter painter(LookUpTerminal(term));
        testing::TerminalModel model;
        std::string full = painter.Paint(ViewerPage(1));
        model.Feed(full);
        ASSERT_EQ(model.Difference(ViewerPage(1)), "") << term;
        int top = 1;
        for (int step : {1, 1, 1, -1, -1, 1}) {
            top += step;
            std::string out = painter.Paint(ViewerPage(top));
            model.Feed(out);
            EXPECT_EQ(model.Difference(ViewerPage(top)), "") << term << " line " << top;
            EXPECT_LT(out.size() * 100, full.size() * 15) << term << " " << out.size() << " of " << full.size();
            EXPECT_NE(out.find("\x1b[6;21r"), std::string::npos) << term;
        }
    }
    // Without a scroll region the rows are sent again.
    TerminalCapabilities caps = LookUpTerminal("xterm-256color");
    caps.scrollRegion.clear();
    PagePainter painter(caps);
    testing::TerminalModel model;
    model.Feed(painter.Paint(ViewerPage(1)));
    std::string out = painter.Paint(ViewerPage(2));
    model.Feed(out);
    EXPECT_EQ(model.Difference(ViewerPage(2)), "");
    EXPECT_GT(out.size(), 16u * 40u);
}

}  // namespace
}  // namespace qm
