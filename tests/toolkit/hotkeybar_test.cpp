/*
 * Checks the key bar on row 25, both as plain text and as lists of items. ShowHotKeys draws a
 * string in which the bytes 1, 2 and 3 switch colours without taking a column, and a final zero
 * byte makes it wait for a key and then blank the row. Lists are built from chained items and own
 * the column ranges of their items. One list is current at a time: PushHotKeyList sets it aside
 * and PopHotKeyList brings it back and redraws the row.
 */
#include "toolkit/hotkeybar.h"

#include <gtest/gtest.h>

#include <string>

#include "support/toolkitfixture.h"

namespace qm {
namespace {

// The two colours are looked up through the toolkit's colour table, so the expectations follow the
// table and not fixed numbers.
struct Bar : Toolkit {
    Bar() { Start(); }
    std::uint8_t keyAttr() const { return colors.Attr(color::AccentFg, color::BarBg); }
    std::uint8_t labelAttr() const { return colors.Attr(color::MainTextFg, color::BarBg); }
};

TEST(ShowHotKeys, KeyNamesAndLabelsInTheirColoursAndTheRestBlank) {
    Bar b;
    // The literals are split because a hex escape takes in any hex digits that follow: "\x01"
    // joined to "Esc" would swallow the E.
    b.hotKeys.ShowHotKeys("\x01" "1" "\x02" "Help " "\x01" "Esc" "\x02" "Exit " "\x03" "!");
    EXPECT_EQ(b.Row(25), "1Help EscExit !" + std::string(65, ' '));
    EXPECT_EQ(b.t.page.Attr(1, 25), b.keyAttr());
    EXPECT_EQ(b.t.page.Attr(2, 25), b.labelAttr());
    EXPECT_EQ(b.t.page.Attr(7, 25), b.keyAttr());
    EXPECT_EQ(b.t.page.Attr(10, 25), b.labelAttr());
    EXPECT_EQ(b.t.page.Attr(15, 25), 0x70);
    // Byte 3 coloured only the "!" in column 15; the blank rest of the row goes back to the key
    // colour.
    EXPECT_EQ(b.t.page.Attr(16, 25), b.keyAttr());
    EXPECT_EQ(b.t.page.Attr(80, 25), b.keyAttr());
}

TEST(ShowHotKeys, EmptyTextBlanksAndLongTextIsCutAt80) {
    Bar b;
    // Starting from another attribute shows that blanking sets the colour as well as the
    // characters.
    b.t.page.Clear(0x4F);
    b.hotKeys.ShowHotKeys("");
    EXPECT_EQ(b.Row(25), std::string(80, ' '));
    EXPECT_EQ(b.t.page.Attr(40, 25), b.keyAttr());
    b.hotKeys.ShowHotKeys(std::string(90, 'a') + "\x02");
    EXPECT_EQ(b.Row(25), std::string(80, 'a'));
    // The ten characters too many are dropped and do not spill onto another row or scroll the
    // page.
    EXPECT_EQ(b.Row(24), std::string(80, ' '));
}

TEST(ShowHotKeys, LastByteZeroWaitsForAKeyThenBlanks) {
    Bar b;
    // The length of 17 covers the colour byte and 16 characters; the zero byte is added apart, as
    // a plain literal would end before it.
    std::string waiting("\x02" "Press any key...", 17);
    waiting.push_back('\0');
    b.t.keyboard.Type("q").After(300).Type("x");
    b.hotKeys.ShowHotKeys(waiting);
    // The key typed ahead is flushed; the one after it is read.
    EXPECT_EQ(b.shared.LastKey, 'x');
    EXPECT_EQ(b.Row(25), std::string(80, ' '));
    EXPECT_GE(b.t.display.presents, 1);
}

TEST(ShowHotKeys, OnlyAZeroByteBlanksAndWaits) {
    Bar b;
    b.t.keyboard.After(10).Type("k");
    b.hotKeys.ShowHotKeys(std::string(1, '\0'));
    EXPECT_EQ(b.shared.LastKey, 'k');
    EXPECT_EQ(b.Row(25), std::string(80, ' '));
}

TEST(HotKeyList, NestedItemsFailingOnTheThirdAllocationLeaveNothing) {
    Bar b;
    // An inner item must exist before the call around it can run, so Esc and 2 get their memory
    // and the outermost item, the third request, fails.
    b.t.allocator.FailAt(3);
    auto first = b.hotKeys.NewHotKeyItem(
        "\x01" "1" "\x02" "Help ", 59, true, true,
        b.hotKeys.NewHotKeyItem("\x01" "2" "\x02" "Next ", 60, true, true,
                                b.hotKeys.NewHotKeyItem("\x01" "Esc" "\x02" "Exit ", 27, false, true, nullptr)));
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(b.shared.IoError, 8);
    EXPECT_EQ(b.t.allocator.requests, 3);
    // With IoError 8 no further item is even asked for.
    EXPECT_EQ(b.hotKeys.NewHotKeyItem("x", 1, false, false, nullptr), nullptr);
    EXPECT_EQ(b.t.allocator.requests, 3);
}

TEST(HotKeyList, LaysOutVisibleColumnsAndShowsTheJoinedText) {
    Bar b;
    // "1Help " shows 6 columns and takes 1 to 6; "EscExit " shows 8 and takes 7 to 14. The colour
    // bytes are not counted.
    auto list = b.hotKeys.NewHotKeyList(b.hotKeys.NewHotKeyItem(
        "\x01" "1" "\x02" "Help ", 59, true, true,
        b.hotKeys.NewHotKeyItem("\x01" "Esc" "\x02" "Exit ", 27, false, true, nullptr)));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->first->firstColumn, 1);
    EXPECT_EQ(list->first->lastColumn, 6);
    EXPECT_EQ(list->first->next->firstColumn, 7);
    EXPECT_EQ(list->first->next->lastColumn, 14);
    // Appending also draws the bar: nothing has been shown before this call, and the new item
    // starts right after column 14.
    b.hotKeys.AppendHotKeyItem(b.hotKeys.NewHotKeyItem("\x01" "F3" "\x02" "Send", 61, true, true, nullptr), *list);
    EXPECT_EQ(b.Row(25, 1, 20), "1Help EscExit F3Send");
    EXPECT_EQ(list->first->next->next->firstColumn, 15);
}

TEST(HotKeyList, PopWithoutACurrentListRestoresNothing) {
    Bar b;
    std::unique_ptr<HotKeyList> saved;
    b.hotKeys.PopHotKeyList(b.hotKeys.NewHotKeyList(b.hotKeys.NewHotKeyItem("old", 1, false, false, nullptr)));
    EXPECT_EQ(b.hotKeys.CurrentHotKeyList(), nullptr);

    b.hotKeys.SetCurrentHotKeyList(b.hotKeys.NewHotKeyList(b.hotKeys.NewHotKeyItem("outer", 1, false, false, nullptr)));
    // Push hands the current list to saved and puts a new, empty list in its place.
    ASSERT_TRUE(b.hotKeys.PushHotKeyList(saved));
    ASSERT_NE(b.hotKeys.CurrentHotKeyList(), nullptr);
    EXPECT_EQ(b.hotKeys.CurrentHotKeyList()->first, nullptr);
    b.hotKeys.PopHotKeyList(std::move(saved));
    EXPECT_EQ(b.Row(25, 1, 6), "outer ");
    b.hotKeys.RedrawHotKeys();
    EXPECT_EQ(b.Row(25, 1, 6), "outer ");
}

TEST(HotKeyList, PushFailingForMemoryKeepsTheCurrentList) {
    Bar b;
    b.hotKeys.SetCurrentHotKeyList(b.hotKeys.NewHotKeyList(nullptr));
    HotKeyList* before = b.hotKeys.CurrentHotKeyList();
    // Push needs memory for the new empty list. When that fails, the old list must stay current,
    // since saved would not hold it.
    b.t.allocator.FailAt(1);
    std::unique_ptr<HotKeyList> saved;
    EXPECT_FALSE(b.hotKeys.PushHotKeyList(saved));
    EXPECT_EQ(b.hotKeys.CurrentHotKeyList(), before);
    EXPECT_EQ(b.shared.IoError, 8);
}

TEST(BottomLine, SavedAndRestoredWithAttributes) {
    Bar b;
    b.hotKeys.ShowHotKeys("\x03" "one");
    BottomLine line;
    b.hotKeys.SaveBottomLine(line);
    b.hotKeys.ShowHotKeys("two");
    b.hotKeys.RestoreBottomLine(line);
    EXPECT_EQ(b.Row(25, 1, 4), "one ");
    // 0x70 comes from byte 3 in the first text, so the attributes are restored and not just the
    // letters.
    EXPECT_EQ(b.t.page.Attr(1, 25), 0x70);
}

}  // namespace
}  // namespace qm
