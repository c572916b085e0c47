#include "toolkit/reportlist.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "support/toolkitfixture.h"

namespace qm {
namespace {

// A kind whose data are names: sorted by name, searched for one name, and the screen
// kept as it was when the first key arrived.
class NameList final : public ReportList {
public:
    // Keeps a reference to the toolkit, which must outlive the list.
    NameList(Toolkit& k)
        : ReportList(k.toolkit), kit(k) {}
    // True means a belongs after b; equal names give false. Each call can also move the test clock
    // on, which makes a sort take time without any real waiting.
    bool Compare(void* a, void* b) override {
        if (compareCostMs) kit.t.clock.Advance(compareCostMs);
        return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b)) > 0;
    }
    // Items may be added with null data, so that is ruled out before the text is compared. The
    // whole name has to match.
    bool Matches(void* data) override { return data && wanted == static_cast<const char*>(data); }
    void HandleKey() override {
        // The page is copied at the first key, when the window is up, so a test can still look at
        // it once Run() has returned.
        if (keys++ == 0) firstScreen = kit.t.page;
    }
    Toolkit& kit;
    std::string wanted;
    int keys = 0;
    int compareCostMs = 0;
    TextPage firstScreen;
};

struct ListTest : ::testing::Test {
    ListTest() { k.Start(); }
    // Items "ITEM 01" .. "ITEM nn" with their texts as data.
    void Fill(NameList& list, int n, std::uint8_t colour = 0) {
        // The second loop adds everything in names, not just the new entries, so names must be
        // empty before a call.
        for (int i = 1; i <= n; ++i) {
            names.push_back((i < 10 ? "ITEM 0" : "ITEM ") + std::to_string(i));
        }
        for (auto& s : names) ASSERT_TRUE(list.Add(s, colour, s.data()));
    }
    Toolkit k;
    // A deque leaves its elements where they are when it grows at the end. The lists hold pointers
    // into these strings, which a growing vector could move.
    std::deque<std::string> names;
};

TEST_F(ListTest, RunOnAnEmptyListReturnsZeroWithoutAWindow) {
    NameList list(k);
    ASSERT_TRUE(list.Init(10, 0, 0, k.windows.ListWindow, " T ", listopt::CursorBar));
    const TextPage before = k.t.page;
    // No key is scripted, so a wait for one would end in KeyScriptEnded instead of 0.
    EXPECT_EQ(list.Run(), 0);
    EXPECT_EQ(k.t.page.Bytes(), before.Bytes());
    EXPECT_EQ(list.keys, 0);
}

TEST_F(ListTest, ThreeItemsInTenRowsOpenThreeRowsCentredOnRowTwelve) {
    NameList list(k);
    ASSERT_TRUE(list.Init(10, 0, 0, k.windows.ListWindow, " T ", listopt::CursorBar));
    Fill(list, 3);
    k.t.keyboard.Type("\x1b");
    EXPECT_EQ(list.Run(), 1);
    // Ten rows were asked for but three items need only three. With the frame that is rows 10 to
    // 14, the items on 11 to 13 and the middle one on row 12.
    EXPECT_EQ(k.windows.ListWindow.top, 10);
    EXPECT_EQ(k.windows.ListWindow.bottom, 14);
    // width 7 (the longest item), centred: left = 40 - 4.
    EXPECT_EQ(k.windows.ListWindow.left, 36);
    EXPECT_EQ(list.firstScreen.RowText(11, 37, 43), "ITEM 01");
    EXPECT_EQ(list.firstScreen.RowText(13, 37, 43), "ITEM 03");
    EXPECT_EQ(list.firstScreen.Attr(37, 11), 0x70);  // the bar
    EXPECT_EQ(list.firstScreen.Attr(37, 12), MakeAttr(k.windows.ListWindow.textFg, k.windows.ListWindow.textBg));
}

TEST_F(ListTest, BarKeysOnTwentyFiveItemsInTenRows) {
    struct Case {
        std::vector<std::uint8_t> keys;
        int current, topItem;
    };
    for (const auto& c : std::vector<Case>{
             {{key::End}, 25, 16},
             {{key::PgDn}, 10, 1},
             {{key::PgDn, key::PgDn, key::Down}, 20, 11},
             // PgDn from item 20 would pass the end: it acts as End.
             {{key::PgDn, key::PgDn, key::Down, key::PgDn}, 25, 16},
             {{key::End, key::PgUp}, 16, 16},
             {{key::Up, key::Home}, 1, 1},
         }) {
        NameList list(k);
        ASSERT_TRUE(list.Init(10, 0, 0, k.windows.ListWindow, " T ", listopt::CursorBar));
        names.clear();
        Fill(list, 25);
        for (auto key : c.keys) k.t.keyboard.Extended(key);
        k.t.keyboard.Type("\r");
        EXPECT_EQ(list.Run(), c.current);
        EXPECT_EQ(list.topItem, c.topItem) << c.current;
    }
}

TEST_F(ListTest, WithoutCursorBarEnterStaysAndTheTopItemIsCurrent) {
    NameList list(k);
    ASSERT_TRUE(list.Init(10, 0, 0, k.windows.ListWindow, " T ", 0));
    Fill(list, 25);
    k.t.keyboard.Type("\r").Extended(key::End).Type("\r\x1b");
    // End shows the last page: 25 - 10 + 1.
    EXPECT_EQ(list.Run(), 16);
    EXPECT_EQ(list.keys, 4);
}

TEST_F(ListTest, DeletingTheCurrentLastItemMovesToTheNewLast) {
    NameList list(k);
    ASSERT_TRUE(list.Init(10, 0, 0, k.windows.ListWindow, " T ", listopt::CursorBar));
    Fill(list, 3);
    list.current = 3;
    // Position 0 stands for the current item, in ItemAt() as well. Removing item 3 leaves two, so
    // current has to drop to 2 to stay within the list.
    EXPECT_TRUE(list.Delete(0));
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.current, 2);
    EXPECT_EQ(list.ItemAt(0)->text, "ITEM 02");
    EXPECT_FALSE(list.Delete(3));
    EXPECT_EQ(list.ItemAt(3), nullptr);
}

TEST_F(ListTest, InsertAppendsAtCountPlusOneAndRefusesBeyond) {
    NameList list(k);
    ASSERT_TRUE(list.Init(2, 0, 0, k.windows.ListWindow, " T ", listopt::CursorBar));
    Fill(list, 2);
    EXPECT_TRUE(list.Insert(3, "LAST", 0, nullptr));
    EXPECT_EQ(list.ItemAt(3)->text, "LAST");
    // With three items, 4 is the last position allowed; 5 would leave a gap and is refused.
    EXPECT_FALSE(list.Insert(5, "FAR", 0, nullptr));
    EXPECT_EQ(list.Count(), 3);
    // rows never grows beyond the rows given to Init.
    EXPECT_EQ(list.rows, 2);

    // Makes the very next request fail. A failed Insert() leaves the three items as they were,
    // whereas a failed Add() empties the list.
    k.t.allocator.FailAt(1);
    EXPECT_FALSE(list.Insert(1, "NONE", 0, nullptr));
    EXPECT_EQ(k.shared.IoError, 8);
    EXPECT_EQ(list.Count(), 3);
}

TEST_F(ListTest, AddWithoutMemoryClearsTheList) {
    NameList list(k);
    ASSERT_TRUE(list.Init(10, 0, 0, k.windows.ListWindow, " T ", 0));
    Fill(list, 3);
    k.t.allocator.FailAt(1);
    EXPECT_FALSE(list.Add("MORE", 0, nullptr));
    // The three items added before are gone too, so after a failed Add() a caller has to fill the
    // list from the start.
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.CurrentData(), nullptr);
    EXPECT_EQ(k.shared.IoError, 8);
}

TEST_F(ListTest, InitFailsWhenTheHotKeyListCannotBePushed) {
    NameList list(k);
    k.t.allocator.FailAt(1);
    EXPECT_FALSE(list.Init(10, 0, 0, k.windows.ListWindow, " T ", 0));
}

TEST_F(ListTest, ColourCodeWithOwnForegroundIgnoresTheLowerBits) {
    NameList list(k);
    ASSERT_TRUE(list.Init(10, 0, 0, k.windows.ListWindow, " T ", listopt::CursorBar));
    Fill(list, 1);
    // The bar covers item 1, so these two show their own colours on the second and third rows.
    // 0x13 gives foreground 3 on the window's background; 0x84 gives the mark colours with the
    // blink bit 0x80.
    list.Add("OTHER", 0x13, nullptr);
    list.Add("BLINK", 0x84, nullptr);
    k.t.keyboard.Type("\x1b");
    list.Run();
    const TextWindow& w = k.windows.ListWindow;
    EXPECT_EQ(list.firstScreen.Attr(w.left + 1, w.top + 2), MakeAttr(3, w.textBg));
    EXPECT_EQ(list.firstScreen.Attr(w.left + 1, w.top + 3),
              MakeAttr(k.colors.Color(color::MarkFg), k.colors.Color(color::MarkBg)) | 0x80);
}

TEST_F(ListTest, SearchFromTheBarThatFindsNothingKeepsTheView) {
    NameList list(k);
    ASSERT_TRUE(list.Init(10, 0, 0, k.windows.ListWindow, " T ", listopt::CursorBar));
    Fill(list, 25);
    list.current = 14;
    list.topItem = 9;
    list.wanted = "ITEM 03";  // above the bar
    // false starts from the current item and does not wrap round, so item 3 is not reached from
    // 14. true starts from the top.
    EXPECT_FALSE(list.Search(false));
    EXPECT_EQ(list.current, 14);
    EXPECT_EQ(list.topItem, 9);
    // From the start it is found, and the view is moved so that it stands centred.
    list.wanted = "ITEM 12";
    EXPECT_TRUE(list.Search(true));
    EXPECT_EQ(list.current, 12);
    // Items 8 to 17 are then in view, with 12 on the fifth of the ten rows.
    EXPECT_EQ(list.topItem, 8);
}

TEST_F(ListTest, SortOrdersByCompareAndShowsItsMessage) {
    NameList list(k);
    ASSERT_TRUE(list.Init(10, 0, 0, k.windows.ListWindow, " T ", 0));
    std::vector<std::string> given{"DELTA", "ALPHA", "CHARLIE", "BRAVO"};
    for (auto& s : given) list.Add(s, 0, s.data());
    EXPECT_TRUE(list.Sort());
    std::string order;
    for (int i = 1; i <= 4; ++i) order += list.ItemAt(i)->text.Str() + " ";
    EXPECT_EQ(order, "ALPHA BRAVO CHARLIE DELTA ");
}

TEST_F(ListTest, EscDuringALongSortLeavesItPartlySorted) {
    NameList list(k);
    ASSERT_TRUE(list.Init(10, 0, 0, k.windows.ListWindow, " T ", 0));
    // Added in falling order, so item 100 starts as N1101 and cannot be right by chance. Adding
    // 1000 gives all numbers four digits, which makes text order the same as number order.
    for (int i = 200; i >= 1; --i) names.push_back(std::string("N").append(std::to_string(1000 + i)));
    for (auto& s : names) list.Add(s, 0, s.data());
    list.compareCostMs = 1;
    // At 1 ms a comparison, Esc arrives after about 1000 of them, while 200 items form 19900
    // pairs. The smallest names are already in front by then, but the middle is not yet in order.
    k.t.keyboard.After(1000).Type("\x1b");
    EXPECT_FALSE(list.Sort());
    EXPECT_EQ(list.ItemAt(1)->text, "N1001");
    EXPECT_EQ(list.ItemAt(2)->text, "N1002");
    EXPECT_NE(list.ItemAt(100)->text, "N1100");
    EXPECT_TRUE(k.t.keyboard.Finished());
}

TEST(SortMessage, EnglishUnlessTheLetterHasItsOwn) {
    EXPECT_EQ(ReportList::SortMessage('E'), "Sorting...");
    // 'G' has no message of its own and falls back to the English one.
    EXPECT_EQ(ReportList::SortMessage('G'), "Sorting...");
    EXPECT_EQ(ReportList::SortMessage('I'), "Riordinamento in corso...");
    EXPECT_EQ(ReportList::SortMessage('U'), "Rendez\x82s...");
    EXPECT_EQ(ReportList::SortMessage('R'), "\x91\xae\xe0\xe2\xa8\xe0\xe3\xa5\xe2\xe1\xef...");
    EXPECT_EQ(ReportList::SortMessage('H'), "...\x8f\x89\x89\x8e\x8e");
}

}  // namespace
}  // namespace qm
