/*
 * Drives the text, message and question boxes with scripted keys and checks the character page and
 * the results left behind. A call that asks blocks until it has read its keys, so they are queued
 * first. If the script runs out, the key wait throws KeyScriptEnded and the open box can be read
 * from the page; otherwise the box closes, and ButtonChoice, CancelFlag or the return value gives
 * the outcome. Page columns and rows count from 1.
 */
#include "toolkit/boxes.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "support/toolkitfixture.h"

namespace qm {
namespace {

using testing::Cp437;

// A started toolkit whose question and error windows open without animation or sound, so that
// neither mixes into what the tests read.
struct Box : Toolkit {
    Box() {
        Start();
        for (TextWindow* w : {&windows.QuestionWindow, &windows.ErrorWindow}) {
            w->animate = false;
            w->sound = false;
        }
    }
    int Beeps() const {
        int n = 0;
        for (const auto& e : t.speaker.events) n += e.hertz == 840;
        return n;
    }
    // Runs a box until the key script ends inside it, so that the open box can be read.
    template <class F>
    void UntilKeysEnd(F&& f) {
        // Fails if f returns, so a box that waits for no further key is caught.
        EXPECT_THROW(f(), KeyScriptEnded);
    }
    BoxLines lines{};
};

// The box is as wide as its longest line plus a blank and a frame column on each side: 6 + 2 + 2 =
// 10, centred on 80 columns as 36 to 45.
TEST(ShowTextBox, SixCharactersGiveColumns36To45AndRows12To14) {
    Box b;
    b.lines[0] = "ABCDEF";
    b.boxes.ShowTextBox(b.windows.QuestionWindow, b.lines, 1);
    EXPECT_EQ(b.windows.QuestionWindow.left, 36);
    EXPECT_EQ(b.windows.QuestionWindow.right, 45);
    EXPECT_EQ(b.windows.QuestionWindow.top, 12);
    EXPECT_EQ(b.windows.QuestionWindow.bottom, 14);
    EXPECT_EQ(b.Row(12, 36, 45), Cp437("┌────────┐"));
    EXPECT_EQ(b.Row(13, 36, 45), Cp437("│ ABCDEF │"));
    EXPECT_EQ(b.Row(14, 36, 45), Cp437("└────────┘"));
    EXPECT_EQ(b.t.page.Attr(38, 13), b.colors.Attr(color::QuestionTextFg, color::QuestionBg));
}

TEST(ShowTextBox, MarkersCentreAndPadAndPositionsMoveTheBox) {
    Box b;
    // The leading byte 3 centres the line and is not shown. The literal is split because a and b
    // are hex digits and would join the escape.
    b.lines[0] = "\x03" "ab";
    b.lines[1] = "WIDE LINE";
    b.boxes.ShowTextBoxAt(b.windows.QuestionWindow, b.lines, 2, 10, 4);
    EXPECT_EQ(b.windows.QuestionWindow.left, 10);
    EXPECT_EQ(b.windows.QuestionWindow.top, 4);
    // The longest line has 9 characters, so ab gets 3 blanks before and 4 after it, plus the
    // margin of 1 on each side.
    EXPECT_EQ(b.Row(5, 11, 21), "    ab     ");
    EXPECT_EQ(b.Row(6, 11, 21), " WIDE LINE ");
    b.windows.CloseWindow(b.windows.QuestionWindow);
    b.boxes.ShowTextBoxAt(b.windows.QuestionWindow, b.lines, 2, -10, -6);
    // A negative position is an offset from the centre, counted at half its size: 10 / 2 = 5
    // columns right and 6 / 2 = 3 rows down.
    EXPECT_EQ(b.windows.QuestionWindow.left, 39 + 5 - 5);
    EXPECT_EQ(b.windows.QuestionWindow.top, 12 + 3 - 1);
}

// A count of -1 shows one line with two blank rows below it, so the frame rows lie 1 + 2 + 1 = 4
// apart. The old text in lines[1] must not show through. TextAttr keeps the highlight colour in
// its low four bits.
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
    // The longer line sets the width of 4, so ab moves right by 2 blanks inside the margins.
    EXPECT_EQ(b.Row(12, l + 1, l + 6), "   ab ");
}

TEST(WrapText, BreaksAtCrLastSeparatorOrWidth) {
    struct Case { const char* text; int width; std::vector<std::string> want; };
    // A separator stays at the end of its line, while a CR is dropped. At width 8, "well-known
    // words" is cut after the hyphen, the last separator within the first 8 characters. With no
    // separator the cut falls at the width. A CR right after a full line adds no empty line.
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
    // 255 characters at width 5 would need 51 lines, but the result stops at 22.
    EXPECT_EQ(WrapText(std::string(255, 'a'), 5, Chars(" "), lines), 22);
    // Width 0 still takes one character per line, so the call comes to an end.
    EXPECT_EQ(WrapText("abc", 0, Chars(" "), lines), 3);
}

// Blanks around the text are trimmed before it is measured. A button is as wide as the longest
// caption plus 4: Retry gives 5 + 4 = 9, and Quit gets the same.
TEST(MessageBox, ShowsTextAndCentredButtonsWithHotLettersAndBeeps) {
    Box b;
    b.UntilKeysEnd([&] { b.boxes.MessageBox("  C: - Disk full.  ", 1); });
    // 15 characters of text, but the row of two 9-column buttons is 20 wide.
    EXPECT_EQ(b.Row(11, 29, 52), Cp437("┌──────────────────────┐"));
    EXPECT_EQ(b.Row(12, 30, 51), " C: - Disk full.      ");
    // The characters 0x10 and 0x11 mark the current button. The first button takes columns 31 to
    // 39, the gap 40 and 41, the second 42 to 50.
    EXPECT_EQ(b.Row(14, 30, 51), " \x10 Retry \x11    Quit    ");
    EXPECT_EQ(b.t.page.Attr(33, 14), 0x74);  // R
    EXPECT_EQ(b.t.page.Attr(34, 14), 0x70);
    EXPECT_EQ(b.t.page.Attr(44, 14), 0x74);  // Q
    EXPECT_NE(b.t.page.Attr(40, 14), 0x70);  // the gap between the buttons
    EXPECT_EQ(b.Beeps(), 1);
}

// The last button stands for cancel: whether Quit is chosen by Esc, Enter or its letter,
// ButtonChoice is 1 and CancelFlag is set. Choosing Retry leaves the flag clear.
TEST(MessageBox, KeysChooseAButtonAndTheLastOneCancels) {
    struct Case { const char* name; std::vector<int> keys; int choice; bool cancel; };
    for (const auto& c : std::vector<Case>{
             {"Esc", {27}, 1, true},
             {"Enter on the first", {13}, 0, false},
             {"Right then Enter", {-77, 13}, 1, true},
             {"Right wraps round", {-77, -77, 13}, 0, false},
             {"Left wraps round", {-75, 13}, 1, true},
             {"Space moves on", {' ', 13}, 1, true},
             {"End then Home", {-79, -71, 13}, 0, false},
             {"hot letter of another button", {'q'}, 1, true},
             {"hot letter of the current button", {'r'}, 0, false},
             {"a key that is no hot letter", {'x', 13}, 0, false}}) {
        Box b;
        // A negative number is queued as an extended key without its sign, so -77 becomes extended
        // 77, Right. The casts to void give both branches one type.
        for (int k : c.keys) k < 0 ? (void)b.t.keyboard.Extended(static_cast<std::uint8_t>(-k)) : (void)b.t.keyboard.Key(static_cast<std::uint8_t>(k));
        const TextPage before = b.t.page;
        b.boxes.MessageBox("Something failed", 1);
        EXPECT_EQ(b.boxes.ButtonChoice, c.choice) << c.name;
        EXPECT_EQ(b.shared.CancelFlag, c.cancel) << c.name;
        EXPECT_TRUE(b.t.keyboard.Finished()) << c.name;
        EXPECT_EQ(b.Row(14), before.RowText(14)) << c.name;  // the box is closed
    }
}

TEST(MessageBox, EmptyTextShowsNothingAndKeepsCancelFlag) {
    Box b;
    // Set beforehand to show that a text of blanks leaves the flag as it was, unlike a box that is
    // answered.
    b.shared.CancelFlag = true;
    const TextPage before = b.t.page;
    b.boxes.MessageBox("   ", 1);
    EXPECT_TRUE(b.shared.CancelFlag);
    EXPECT_EQ(b.t.page.Bytes(), before.Bytes());
    EXPECT_EQ(b.Beeps(), 0);
}

TEST(ChooseButton, HotLettersUncolouredOutsideEnglishButStillWork) {
    Box b;
    b.colors.LanguageCode = 'G';
    b.UntilKeysEnd([&] { b.boxes.MessageBox("Fehler", 1); });
    // The exception left the box open, so the output window still belongs to it and its bottom row
    // holds the buttons.
    const int row = b.windows.Output().bottom;
    for (int c = 1; c <= 80; ++c) EXPECT_NE(b.t.page.Attr(c, row), 0x74) << c;
    Box g;
    g.colors.LanguageCode = 'G';
    g.t.keyboard.Type("q");
    g.boxes.MessageBox("Fehler", 1);
    EXPECT_EQ(g.boxes.ButtonChoice, 1);
    EXPECT_TRUE(g.shared.CancelFlag);
}

TEST(ChooseButton, MarkerBeforeALetterIsHonouredByTheFirstRowOnly) {
    Box b;
    // The byte 1 makes the letter behind it the hot one, here e instead of R. The literal is split
    // because e is a hex digit.
    b.boxes.ButtonCaptions[0] = "R\x01" "etry";
    b.UntilKeysEnd([&] { b.boxes.MessageBox("Once", 1); });
    // Showing the row strips the marker from the stored caption itself.
    EXPECT_EQ(b.boxes.ButtonCaptions[0], "Retry");
    const int row = b.windows.Output().bottom;
    const std::string line = b.Row(row);
    const int r = static_cast<int>(line.find("Retry")) + 1;
    EXPECT_EQ(b.t.page.Attr(r, row), 0x70);
    EXPECT_EQ(b.t.page.Attr(r + 1, row), 0x74);  // e

    Box c;
    c.boxes.ButtonCaptions[0] = "R\x01" "etry";
    c.t.keyboard.Type("e");
    c.boxes.MessageBox("First", 1);
    EXPECT_EQ(c.boxes.ButtonChoice, 0);
    EXPECT_FALSE(c.shared.CancelFlag);
    // The marker is gone: E is no hot letter now, and Esc decides.
    c.t.keyboard.Type("e\x1b");
    c.boxes.MessageBox("Second", 1);
    EXPECT_EQ(c.boxes.ButtonChoice, 1);
    EXPECT_TRUE(c.shared.CancelFlag);
}

// Without a message box the buttons stand on the bottom line of the screen. The small output
// window set first shows that it is not restored: callers that need one must set it again
// afterwards. The hot-key list is the same after a normal end and after the exception.
TEST(ChooseButton, OnTheBottomRowLeavesTheWholeScreenAsOutputWindowAndRestoresTheHotKeyList) {
    Box b;
    std::unique_ptr<HotKeyList> saved;
    ASSERT_TRUE(b.hotKeys.PushHotKeyList(saved));
    HotKeyList* current = b.hotKeys.CurrentHotKeyList();
    b.windows.SetOutputWindow(10, 5, 30, 8);
    b.UntilKeysEnd([&] { b.boxes.ChooseButton(3); });
    // Retry, Always, Continue and Quit, each 12 wide, from column 1 of row 25.
    EXPECT_EQ(b.Row(25, 1, 56), std::string("\x10  Retry   \x11") + "  " + "   Always   " + "  " + "  Continue  " + "  " +
                                    "    Quit    " + "  ");
    EXPECT_EQ(b.t.page.Attr(13, 25), b.colors.Attr(color::MainTextFg, color::BarBg));
    EXPECT_EQ(b.hotKeys.CurrentHotKeyList(), current);

    Box c;
    ASSERT_TRUE(c.hotKeys.PushHotKeyList(saved));
    current = c.hotKeys.CurrentHotKeyList();
    c.windows.SetOutputWindow(10, 5, 30, 8);
    c.t.keyboard.Type("c");
    c.boxes.ChooseButton(3);
    EXPECT_EQ(c.boxes.ButtonChoice, 2);
    EXPECT_FALSE(c.shared.CancelFlag);
    EXPECT_EQ(c.windows.Output().left, 1);
    EXPECT_EQ(c.windows.Output().top, 1);
    EXPECT_EQ(c.windows.Output().right, 80);
    EXPECT_EQ(c.windows.Output().bottom, 25);
    EXPECT_EQ(c.Row(25), std::string(80, ' '));  // the blank bar
    EXPECT_EQ(c.t.page.Attr(1, 25), c.colors.Attr(color::AccentFg, color::BarBg));
    EXPECT_EQ(c.hotKeys.CurrentHotKeyList(), current);
}

// Order 1 puts Yes first, order 2 puts No first, and Enter takes the current button. Esc means No
// in both, even in order 2 after Right has moved to Yes.
TEST(ChooseYesNo, BothOrders) {
    struct Case { int order; std::vector<int> keys; bool want; };
    for (const auto& c : std::vector<Case>{
             {1, {13}, true}, {1, {27}, false}, {1, {'n'}, false}, {1, {'y'}, true},
             {2, {13}, false}, {2, {-77, 13}, true}, {2, {'y'}, true}, {2, {-77, 27}, false}, {2, {'n'}, false}}) {
        Box b;
        for (int k : c.keys) k < 0 ? (void)b.t.keyboard.Extended(static_cast<std::uint8_t>(-k)) : (void)b.t.keyboard.Key(static_cast<std::uint8_t>(k));
        EXPECT_EQ(b.boxes.ChooseYesNo(false, c.order), c.want) << c.order << " " << c.keys[0];
        EXPECT_EQ(b.boxes.ButtonCaptions[0], "Retry");
        EXPECT_EQ(b.boxes.ButtonCaptions[5], "Yes");
        EXPECT_EQ(b.boxes.ButtonCaptions[6], "No");
        EXPECT_EQ(b.boxes.ButtonCaptions[9], "Quit");
    }
}

TEST(AskYesNo, ShowsTheQuestionWithNoFirstInOrderTwoAndClosesIt) {
    Box b;
    b.UntilKeysEnd([&] { b.boxes.AskYesNo("Delete JOB1", 2); });
    const int row = b.windows.Output().bottom;
    EXPECT_NE(b.Row(row - 2).find("Delete JOB1"), std::string::npos);
    const std::string buttons = b.Row(row);
    EXPECT_LT(buttons.find("\x10 No"), buttons.find("Yes"));

    Box c;
    const TextPage before = c.t.page;
    c.t.keyboard.Type("y");
    EXPECT_TRUE(c.boxes.AskYesNo("Exit ?", 1));
    EXPECT_EQ(c.t.page.RowText(12), before.RowText(12));
    // No key is queued any more, so a question that was shown would end in KeyScriptEnded.
    EXPECT_FALSE(c.boxes.AskYesNo("  ", 1));  // asks nothing
}

// The return value is the answer for now, and state.ask tells whether to ask again. Always and
// Never clear it, and later calls with the same state repeat that answer. The field later is
// compared only where asking has stopped.
TEST(AskWithMemory, AlwaysAndNeverAreRememberedEscCountsAsNo) {
    struct Case { const char* name; std::vector<int> keys; bool now; bool asksAgain; bool later; };
    for (const auto& c : std::vector<Case>{
             {"Always", {'a'}, true, false, true},
             {"Never", {-79, 13}, false, false, false},
             {"Yes", {13}, true, true, false},
             {"No", {'n'}, false, true, false},
             {"Esc", {27}, false, true, false}}) {
        Box b;
        AskState state;  // asks, offers Always and Never
        state.lines[0] = "File Read Only. Continue?";
        for (int k : c.keys) k < 0 ? (void)b.t.keyboard.Extended(static_cast<std::uint8_t>(-k)) : (void)b.t.keyboard.Key(static_cast<std::uint8_t>(k));
        const auto captions = b.boxes.ButtonCaptions;
        EXPECT_EQ(b.boxes.AskWithMemory(state), c.now) << c.name;
        // Esc counts as No here and not as a cancelled operation, so the flag ends clear.
        EXPECT_FALSE(b.shared.CancelFlag) << c.name;
        EXPECT_EQ(b.boxes.ButtonCaptions, captions) << c.name;
        EXPECT_EQ(state.ask, c.asksAgain) << c.name;
        if (!c.asksAgain) {
            // Answered for all: nothing is shown and no key is read.
            b.shared.CancelFlag = true;
            EXPECT_EQ(b.boxes.AskWithMemory(state), c.later) << c.name;
            EXPECT_FALSE(b.shared.CancelFlag) << c.name;
        }
    }
}

TEST(AskWithMemory, OffersYesNoAlwaysNeverOnTheBottomRowOrYesNoAlone) {
    Box b;
    AskState state;
    state.lines[0] = "Overwrite?";
    b.UntilKeysEnd([&] { b.boxes.AskWithMemory(state); });
    // Always is the longest caption: 6 + 4 = 10 columns a button, 4 * 10 + 3 * 2 = 46 in all. With
    // Yes and No alone it is 7 + 2 + 7 = 16.
    EXPECT_EQ(b.Row(25, 1, 46), "\x10  Yes   \x11      No        Always      Never   ");

    Box c;
    state = AskState{};
    state.lines[0] = "Overwrite?";
    state.offerAlways = false;
    c.UntilKeysEnd([&] { c.boxes.AskWithMemory(state); });
    EXPECT_EQ(c.Row(25, 1, 16), "\x10 Yes \x11    No   ");
    EXPECT_EQ(c.Row(25, 17, 80), std::string(64, ' '));
}

// Enter in the first box means Continue, and only then is the status read. It takes two ready
// readings in a row: 0x90 and then 0x98 brings up the not-ready box, and Retry begins with two new
// readings, 4 in all. 0xD0 passes because bit 0x40 is ignored.
TEST(WaitPrinterReady, AsksForTheLineThenWaitsForAReadyStatus) {
    struct Case { const char* name; std::string keys; std::vector<std::uint8_t> statuses; bool cancel; int reads; };
    for (const auto& c : std::vector<Case>{
             {"ready", "\r", {0x90, 0x90}, false, 2},
             {"acknowledge bit ignored", "\r", {0xD0, 0xD0}, false, 2},
             {"not ready, then ready after Retry", "\r\r", {0x08, 0x90, 0x90}, false, 3},
             {"ready at first, not at the second reading", "\r\r", {0x90, 0x98, 0x90, 0x90}, false, 4},
             {"Quit in the first box", "q", {}, true, 0},
             {"Esc in the first box", "\x1b", {}, true, 0},
             {"Quit when not ready", "\r\x1b", {0x30}, true, 1}}) {
        Box b;
        b.t.keyboard.Type(c.keys);
        b.t.printer.statuses.assign(c.statuses.begin(), c.statuses.end());
        // This status holds once the queued ones are used up, so a reading too many would find the
        // printer not ready.
        b.t.printer.status = 0x08;
        b.boxes.WaitPrinterReady();
        EXPECT_EQ(b.shared.CancelFlag, c.cancel) << c.name;
        EXPECT_EQ(b.t.printer.statusReads, c.reads) << c.name;
        EXPECT_TRUE(b.t.keyboard.Finished()) << c.name;
        EXPECT_EQ(b.boxes.ButtonCaptions[0], "Retry") << c.name;
    }
}

TEST(WaitPrinterReady, ShowsTheOnLineQuestionThenTheNotReadyBox) {
    Box b;
    b.UntilKeysEnd([&] { b.boxes.WaitPrinterReady(); });
    EXPECT_NE(b.Row(12).find("Set your printer On Line !"), std::string::npos);
    EXPECT_NE(b.Row(14).find("Continue"), std::string::npos);
    EXPECT_NE(b.Row(14).find("Quit"), std::string::npos);

    Box c;
    c.t.printer.status = 0x08;
    c.t.keyboard.Type("\r");
    c.UntilKeysEnd([&] { c.boxes.WaitPrinterReady(); });
    EXPECT_NE(c.Row(12).find("Printer not ready !"), std::string::npos);
    EXPECT_NE(c.Row(14).find("Retry"), std::string::npos);
}

}  // namespace
}  // namespace qm
