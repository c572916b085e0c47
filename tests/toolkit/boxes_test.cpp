#include "toolkit/boxes.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "toolkitfixture.h"

namespace qm {
namespace {

struct Box : Toolkit {
    Box() {
        Start();
        windows.QuestionWindow.animate = false;
    }
    BoxLines lines{};
};

TEST(ShowTextBox, SixCharactersGiveColumns36To45AndRows12To14) {
    Box b;
    b.lines[0] = "ABCDEF";
    b.boxes.ShowTextBox(b.windows.QuestionWindow, b.lines, 1);
    EXPECT_EQ(b.windows.QuestionWindow.left, 36);
    EXPECT_EQ(b.windows.QuestionWindow.right, 45);
    EXPECT_EQ(b.windows.QuestionWindow.top, 12);
    EXPECT_EQ(b.windows.QuestionWindow.bottom, 14);
    EXPECT_EQ(b.Row(12, 36, 45), "\xDA\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xBF");
    EXPECT_EQ(b.Row(13, 36, 45), "\xB3 ABCDEF \xB3");
    EXPECT_EQ(b.Row(14, 36, 45), "\xC0\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xD9");
    EXPECT_EQ(b.t.page.Attr(38, 13), b.colors.Attr(color::QuestionTextFg, color::QuestionBg));
}

TEST(ShowTextBox, MarkersCentreAndPadAndPositionsMoveTheBox) {
    Box b;
    b.lines[0] = "\x03" "ab";
    b.lines[1] = "WIDE LINE";
    b.boxes.ShowTextBoxAt(b.windows.QuestionWindow, b.lines, 2, 10, 4);
    EXPECT_EQ(b.windows.QuestionWindow.left, 10);
    EXPECT_EQ(b.windows.QuestionWindow.top, 4);
    EXPECT_EQ(b.Row(5, 11, 21), "    ab     ");
    EXPECT_EQ(b.Row(6, 11, 21), " WIDE LINE ");
    b.windows.CloseWindow(b.windows.QuestionWindow);
    b.boxes.ShowTextBoxAt(b.windows.QuestionWindow, b.lines, 2, -10, -6);
    EXPECT_EQ(b.windows.QuestionWindow.left, 39 + 5 - 5);
    EXPECT_EQ(b.windows.QuestionWindow.top, 12 + 3 - 1);
}

TEST(ShowTextBox, NegativeCountAddsTwoBlankLinesAndLeavesTheHighlightColour) {
    Box b;
    b.lines[0] = "Set it";
    b.lines[1] = "stale";
    b.boxes.ShowTextBoxAt(b.windows.QuestionWindow, b.lines, -1, 0, 0);
    EXPECT_EQ(b.windows.QuestionWindow.bottom - b.windows.QuestionWindow.top, 4);
    EXPECT_EQ(b.Row(b.windows.QuestionWindow.top + 2, 37, 44), "        ");
    EXPECT_EQ(b.colors.TextAttr & 0x0F, b.windows.HighlightColor(b.windows.QuestionWindow));
}

TEST(ShowTextBox, RightToLeftAlignsLinesRight) {
    Box b;
    b.colors.RightToLeft = true;
    b.lines[0] = "ab";
    b.lines[1] = "abcd";
    b.boxes.ShowTextBox(b.windows.QuestionWindow, b.lines, 2);
    const int l = b.windows.QuestionWindow.left;
    EXPECT_EQ(b.Row(12, l + 1, l + 6), "   ab ");
}

TEST(WrapText, BreaksAtCrLastSeparatorOrWidth) {
    struct Case { const char* text; int width; std::vector<std::string> want; };
    for (const auto& c : std::vector<Case>{
             {"", 10, {}},
             {"short", 10, {"short"}},
             {"exactly10!", 10, {"exactly10!"}},
             {"one two three", 8, {"one two ", "three"}},
             {"well-known words", 8, {"well-", "known ", "words"}},
             {"abcdefghijkl", 5, {"abcde", "fghij", "kl"}},
             {"line one\rline two", 40, {"line one", "line two"}},
             {"abcde\rf", 5, {"abcde", "f"}}}) {
        BoxLines lines{};
        const int n = WrapText(c.text, static_cast<std::uint8_t>(c.width), Chars(" -"), lines);
        ASSERT_EQ(n, static_cast<int>(c.want.size())) << c.text;
        for (int i = 0; i < n; ++i) EXPECT_EQ(lines[static_cast<std::size_t>(i)].Str(), c.want[static_cast<std::size_t>(i)]) << c.text;
    }
}

TEST(WrapText, NeverWritesPastTheLastLine) {
    BoxLines lines{};
    EXPECT_EQ(WrapText(std::string(255, 'a'), 5, Chars(" "), lines), 22);
    EXPECT_EQ(WrapText("abc", 0, Chars(" "), lines), 3);
}

}  // namespace
}  // namespace qm
