// The pick list as the user sees it: the server choice window, keys in, the bar out.
#include "toolkit/picklist.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "support/toolkitfixture.h"

namespace qm {
namespace {

// Holds a two-server list unless told otherwise. InitPickList() sets up the list before the items
// are filled in. The tests find the frame's corner at column 20, row 13, with the first item on
// row 14.
struct Servers : Toolkit {
    explicit Servers(std::vector<std::string> names = {"FS1", "FS2"}, std::uint8_t column = 20) {
        Start();
        windows.ListWindow.animate = false;
        Choice::InitPickList(static_cast<std::uint8_t>(names.size()), 1, 1, " Select Server ", column, 13,
                             Chars("\r"), list);
        // items counts from 0 while list.current counts from 1. Six blanks on each side make a
        // three-letter name 15 wide, so it fills columns 21 to 35 between frame sides at 20 and
        // 36.
        for (std::size_t k = 0; k < names.size(); ++k) list.items[k] = std::string_view("      " + names[k] + "      ");
    }
    Choice choice{shared, windows, input, trace};
    PickList list;
};

TEST(PickList, BarMovesWithWrapAndEnterChooses) {
    struct Case { std::vector<std::uint8_t> keys; std::uint8_t want; };  // 0 x = extended x
    for (const auto& c : std::initializer_list<Case>{{{0, key::Down, 0, key::Down, '\r'}, 1},
                                                     {{0, key::Up, '\r'}, 2},
                                                     {{0, key::Down, '\r'}, 2},
                                                     {{0, key::End, 0, key::Home, '\r'}, 1},
                                                     {{0, key::End, '\r'}, 2}}) {
        Servers s;
        for (std::size_t i = 0; i < c.keys.size(); ++i) {
            if (c.keys[i] == 0) s.t.keyboard.Extended(c.keys[++i]);
            else s.t.keyboard.Key(c.keys[i]);
        }
        s.choice.ChoosePick(s.list);
        EXPECT_EQ(s.list.current, c.want);
        EXPECT_FALSE(s.shared.CancelFlag);
        EXPECT_TRUE(s.t.keyboard.Finished());
    }
}

TEST(PickList, EscReturnsTheHighlightedItemWithCancelFlag) {
    Servers s;
    s.t.keyboard.Extended(key::Down).Type("\x1b");
    s.choice.ChoosePick(s.list);
    EXPECT_EQ(s.list.current, 2);
    EXPECT_TRUE(s.shared.CancelFlag);
    EXPECT_EQ(s.shared.LastKey, 13);
}

TEST(PickList, LettersNeitherMoveNorChoose) {
    Servers s;
    s.t.keyboard.Type("f2\t ");
    // KeyScriptEnded shows that none of the four keys closed the list: a letter, a digit, Tab and
    // Space are all passed over.
    EXPECT_THROW(s.choice.ChoosePick(s.list), KeyScriptEnded);
    EXPECT_EQ(s.Row(14, 21, 35), "      FS1      ");
    EXPECT_EQ(s.t.page.Attr(21, 14), MakeAttr(0, 7));  // the bar stays on the first
    EXPECT_EQ(s.t.page.Attr(21, 15), MakeAttr(s.windows.ListWindow.textFg, s.windows.ListWindow.textBg));
}

TEST(PickList, ShowsTheTitledFrameAndTheScreenComesBack) {
    Servers s;
    const std::string before = s.Row(14);
    s.t.keyboard.Type("x");
    EXPECT_THROW(s.choice.ChoosePick(s.list), KeyScriptEnded);
    EXPECT_NE(s.Row(13, 20, 36).find("Server"), std::string::npos);
    EXPECT_EQ(s.t.page.Char(20, 14), 0xB3);
    EXPECT_EQ(s.t.page.Char(36, 15), 0xB3);
    EXPECT_EQ(s.Row(15, 21, 35), "      FS2      ");

    // The first list was left by an exception with its window still open, so a second fixture goes
    // through a normal exit. Both start from the same page, which makes the row saved from the
    // first a fair comparison.
    Servers again;
    again.t.keyboard.Type("\r");
    again.choice.ChoosePick(again.list);
    EXPECT_EQ(again.Row(14), before);
}

TEST(PickList, MouseButtonsChooseAndLeave) {
    struct Case { bool left, right; bool cancel; };
    for (auto c : std::initializer_list<Case>{{true, false, false}, {false, true, true}}) {
        Servers s;
        s.t.mouse.present = true;
        s.t.mouse.state.y = 71;
        s.input.Startup();
        MouseState pressed = s.t.mouse.state;
        pressed.left = c.left;
        pressed.right = c.right;
        s.t.keyboard.Extended(key::Down);
        s.t.mouse.queued = {pressed};  // seen at the wait after Down
        s.choice.ChoosePick(s.list);
        EXPECT_EQ(s.list.current, 2);
        EXPECT_EQ(s.shared.CancelFlag, c.cancel);
    }
}

TEST(PickList, WindowPastColumn80ShiftsLeftToColumn79AndAboveRow24ShiftsUp) {
    // The window is 17 columns wide, so from column 70 it would reach 86; it moves left by 7 to
    // end at 79. Eleven items and the frame take 13 rows, which from row 13 would end at 25, so it
    // moves up by one. The size is kept in both cases.
    Servers s({"FS1", "FS2", "FS3", "FS4", "FS5", "FS6", "FS7", "FS8", "FS9", "FSA", "FSB"}, 70);
    s.t.keyboard.Type("\r");
    s.choice.ChoosePick(s.list);
    EXPECT_EQ(s.windows.ListWindow.right, 79);
    EXPECT_EQ(s.windows.ListWindow.left, 63);
    EXPECT_EQ(s.windows.ListWindow.bottom, 24);
    EXPECT_EQ(s.windows.ListWindow.top, 12);
}

TEST(PickList, BarIsLightGreyOnBlackOnALightGreyWindow) {
    Servers s;
    // The usual bar is black on light grey (0 on 7) and would have the same background as this
    // window. The bar therefore turns to 7 on 0, while the other items keep the window's colours.
    s.windows.ListWindow.textBg = 7;
    s.windows.ListWindow.textFg = 1;
    s.t.keyboard.Type("x");
    EXPECT_THROW(s.choice.ChoosePick(s.list), KeyScriptEnded);
    EXPECT_EQ(s.t.page.Attr(21, 14), MakeAttr(7, 0));
    EXPECT_EQ(s.t.page.Attr(21, 15), MakeAttr(1, 7));
}

TEST(PickList, StartupTraceNamesTheModule) {
    Servers s;
    s.trace.TraceStartup = true;
    s.trace.StartupCounter = 12;
    // Drops whatever was written before, so the comparison sees just the line from Startup(), led
    // by the counter value 12.
    s.t.out.written.clear();
    s.choice.Startup();
    EXPECT_EQ(s.t.out.written, "12 *CHOICE   - DONE.\n");
}

}  // namespace
}  // namespace qm
