#include "platform/pagepainter.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(ChangedCells, OneChangedRowYieldsOnlyItsCells) {
    TextPage shown, next;
    for (int c = 1; c <= 80; ++c) next.SetAttr(c, 9, 0x3F);
    next.SetChar(80, 25, 'x');
    auto changes = ChangedCells(shown, next);
    ASSERT_EQ(changes.size(), 81u);
    for (int i = 0; i < 80; ++i) {
        EXPECT_EQ(changes[i].row, 9);
        EXPECT_EQ(changes[i].column, i + 1);
        EXPECT_EQ(changes[i].attr, 0x3F);
    }
    EXPECT_EQ(changes[80].column, 80);
    EXPECT_EQ(changes[80].row, 25);
    EXPECT_EQ(changes[80].ch, 'x');
    EXPECT_TRUE(ChangedCells(next, next).empty());
}

TEST(AttributeSequence, MapsScreenColoursToTerminalColours) {
    TerminalStyle sixteen{true, true, true}, eight{true, false, true}, mono{false, false, true};
    struct Case { std::uint8_t attr; const TerminalStyle& style; const char* want; };
    for (const auto& c : std::initializer_list<Case>{
             {0x1F, sixteen, "\x1b[97;44m"},       // white on blue
             {0x4E, sixteen, "\x1b[93;41m"},       // yellow on red
             {0x07, sixteen, "\x1b[37;40m"},       // light grey on black
             {0x38, sixteen, "\x1b[90;46m"},       // dark grey on cyan
             {0x62, sixteen, "\x1b[32;43m"},       // green on brown
             {0x1F, eight, "\x1b[1;37;44m"},       // bright by bold
             {0x15, eight, "\x1b[22;35;44m"},
             {0x70, mono, "\x1b[0;7m"},            // black on grey: reverse
             {0x0F, mono, "\x1b[0;1m"},
             {0x07, mono, "\x1b[0m"},
             {0x00, mono, "\x1b[0;8m"}}) {
        EXPECT_EQ(AttributeSequence(c.attr, c.style), c.want) << std::hex << int(c.attr);
    }
    EXPECT_EQ(AttributeSequence(0x9F, sixteen), AttributeSequence(0x1F, sixteen));  // blink bit ignored
}

TEST(PagePainter, FirstPaintClearsAndDrawsEveryCell) {
    PagePainter painter;
    TextPage page;
    page.SetChar(1, 1, 0xC9);
    page.cursorColumn = 81;
    std::string out = painter.Paint(page);
    EXPECT_EQ(out.rfind("\x1b[0m\x1b[2J", 0), 0u);
    EXPECT_NE(out.find("\xe2\x95\x94"), std::string::npos);  // the double corner in UTF-8
    EXPECT_EQ(out.find("\x1b[?25h"), std::string::npos);
    EXPECT_NE(out.find("\x1b[?25l"), std::string::npos);
}

TEST(PagePainter, SendsOnlyTheChangedCellsAndNothingForTheSamePage) {
    PagePainter painter;
    TextPage page;
    page.cursorColumn = 81;
    painter.Paint(page);
    EXPECT_EQ(painter.Paint(page), "");
    page.Set(10, 5, 'A', 0x1F);
    page.Set(11, 5, 'B', 0x1F);
    page.Set(3, 7, 'C', 0x07);
    EXPECT_EQ(painter.Paint(page), "\x1b[5;10H\x1b[97;44mAB\x1b[7;3H\x1b[37;40mC");
}

TEST(PagePainter, PlacesAndShowsTheCursorOnlyWhenItChanges) {
    PagePainter painter;
    TextPage page;
    page.cursorColumn = 5;
    page.cursorRow = 3;
    std::string first = painter.Paint(page);
    EXPECT_NE(first.find("\x1b[3;5H\x1b[4 q\x1b[?25h"), std::string::npos);  // lines 6-7: underline
    EXPECT_EQ(painter.Paint(page), "");
    page.cursorStart = 0x20;  // the invisible shape
    EXPECT_EQ(painter.Paint(page), "\x1b[?25l");
    page.cursorStart = 6;
    page.cursorRow = 4;
    EXPECT_EQ(painter.Paint(page), "\x1b[4;5H\x1b[?25h");
    page.cursorStart = 0;  // lines 0-7: block
    EXPECT_EQ(painter.Paint(page), "\x1b[2 q");
    page.cursorColumn = 81;  // outside the page
    EXPECT_EQ(painter.Paint(page), "\x1b[?25l");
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

TEST(PagePainter, WithoutUtf8ShowsQuestionMarksBeyondAscii) {
    PagePainter painter({true, true, false});
    TextPage page;
    page.cursorColumn = 81;
    painter.Paint(page);
    page.SetChar(1, 2, 0xC9);
    page.SetChar(2, 2, 'z');
    EXPECT_EQ(painter.Paint(page), "\x1b[2H?z");
}

}  // namespace
}  // namespace qm
