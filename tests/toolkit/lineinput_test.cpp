#include "toolkit/lineinput.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/toolkitfixture.h"

namespace qm {
namespace {

// Keys as a list: characters, or an extended key as its negative scan code.
constexpr int Ext(std::uint8_t scanCode) { return -scanCode; }

struct Field : Toolkit {
    Field() {
        Start();
        windows.ErrorWindow.animate = false;
        windows.ErrorWindow.sound = false;
        // A window of 30 x 5 cells at column 11, row 6; the field starts at its cell (5, 2).
        windows.SetOutputWindow(11, 6, 40, 10);
        windows.GotoXY(5, 2);
    }
    void Keys(const std::vector<int>& keys) {
        for (int k : keys)
            if (k < 0) t.keyboard.Extended(static_cast<std::uint8_t>(-k));
            else t.keyboard.Key(static_cast<std::uint8_t>(k));
    }
    int Beeps() const {
        int n = 0;
        for (const auto& e : t.speaker.events) n += e.hertz == 840;
        return n;
    }
    std::uint8_t EditAttr() const { return colors.Attr(color::EditFg, color::EditBg); }
    LineInput line{toolkit, tones, boxes};
};

TEST(EditLine, TypingAndKeyRules) {
    using namespace edit;
    struct Case { const char* name; const char* given; int width; int options; std::vector<int> keys; const char* want; int beeps; };
    for (const auto& c : std::vector<Case>{
             {"the first key replaces the text", "ABC", 10, 0, {'X', 13}, "X", 0},
             {"End then a key appends", "ABC", 10, 0, {Ext(key::End), 'X', 13}, "ABCX", 0},
             {"insert in the middle", "ABC", 10, 0, {Ext(key::Right), 'x', 13}, "AXBC", 0},
             {"letters are upper-cased", "abc", 10, 0, {Ext(key::End), 'd', 13}, "abcD", 0},
             {"letters keep their case", "abc", 10, KeepCase, {Ext(key::End), 'd', 13}, "abcd", 0},
             {"overtype replaces", "ABC", 10, Overtype, {Ext(key::Home), 'X', 'Y', 13}, "XYC", 0},
             {"overtype at the end appends", "ABC", 10, Overtype, {Ext(key::End), 'D', 13}, "ABCD", 0},
             {"overtype in a full limited field replaces the last", "ABC", 3, Limited | Overtype,
              {Ext(key::End), 'Z', 13}, "ABZ", 0},
             {"a full limited field beeps in insert mode", "ABC", 3, Limited, {Ext(key::End), 'X', 13}, "ABC", 1},
             {"an unlimited field grows", "ABC", 3, 0, {Ext(key::End), 'X', 'Y', 13}, "ABCXY", 0},
             {"Del deletes after the cursor", "ABC", 10, 0, {Ext(key::Right), Ext(key::Del), 13}, "AC", 0},
             {"Backspace deletes before the cursor", "ABC", 10, 0, {Ext(key::End), 8, 13}, "AB", 0},
             {"Backspace at the start beeps", "ABC", 10, 0, {Ext(key::Home), 8, 13}, "ABC", 1},
             {"Backspace first empties the field, then beeps", "ABC", 10, 0, {8, 13}, "", 1},
             {"a refused character first still empties the field", "ABC", 10, NumberChars, {'Z', 13}, "", 0},
             {"number characters only", "", 10, NumberChars, {'1', 'Z', '$', 'f', '%', 13}, "1$F%", 0},
             {"control characters are ignored", "", 10, 0, {'A', 1, 'B', 13}, "AB", 0},
             {"Enter first keeps the text", "ABC", 10, 0, {13}, "ABC", 0},
             {"Tab ends too", "ABC", 10, 0, {Ext(key::End), 'D', 9}, "ABCD", 0},
             {"trailing blanks typed are not returned", "", 10, 0, {'A', ' ', 'B', ' ', ' ', 13}, "A B", 0},
             {"a blank typed over the end of a text", "ABC", 10, Overtype, {Ext(key::End), ' ', 13}, "ABC", 0}}) {
        Field f;
        f.Keys(c.keys);
        Text text(c.given);
        f.line.EditLine(text, static_cast<std::uint8_t>(c.width), static_cast<std::uint8_t>(c.options));
        EXPECT_EQ(text.Str(), c.want) << c.name;
        EXPECT_EQ(f.Beeps(), c.beeps) << c.name;
        EXPECT_TRUE(f.t.keyboard.Finished()) << c.name;
        EXPECT_FALSE(f.shared.CancelFlag) << c.name;
    }
}

TEST(EditLine, KeysThatEndTheFieldStayInLastKey) {
    struct Case { const char* name; std::vector<int> keys; int key; bool extended; bool cancel; };
    for (const auto& c : std::vector<Case>{
             {"Left at the start", {Ext(key::Left)}, key::Left, true, false},
             {"Right at the end of the text", {Ext(key::End), Ext(key::Right)}, key::Right, true, false},
             {"F1", {Ext(key::F1)}, key::F1, true, false},
             {"Shift-F1", {Ext(key::ShiftF1)}, key::ShiftF1, true, false},
             {"PgDn", {Ext(key::PgDn)}, key::PgDn, true, false},
             {"Esc", {27}, 27, false, true}}) {
        Field f;
        f.Keys(c.keys);
        Text text("ABC");
        f.line.EditLine(text, 10, 0);
        EXPECT_EQ(text, "ABC") << c.name;
        EXPECT_EQ(f.shared.LastKey, c.key) << c.name;
        EXPECT_EQ(f.shared.LastKeyExtended, c.extended) << c.name;
        EXPECT_EQ(f.shared.CancelFlag, c.cancel) << c.name;
    }
}

TEST(EditLine, FieldChangedOnlyWhenTheTextDiffers) {
    struct Case { const char* given; std::vector<int> keys; bool changed; };
    for (const auto& c : std::vector<Case>{
             {"AB", {13}, false}, {"AB  ", {13}, true}, {"AB", {'A', 'B', 13}, false}, {"AB", {'C', 13}, true}}) {
        Field f;
        f.Keys(c.keys);
        Text text(c.given);
        f.line.EditLine(text, 10, 0);
        EXPECT_EQ(f.shared.FieldChanged, c.changed) << c.given;
    }
}

TEST(EditLine, ShowsUnderscoresInTheEditColoursAndTheValueAtTheEnd) {
    Field f;
    f.Keys({'x'});
    Text text("OLD");
    EXPECT_THROW(f.line.EditLine(text, 6, 0), KeyScriptEnded);
    EXPECT_EQ(f.Row(7, 15, 21), "X_____ ");
    EXPECT_EQ(f.t.page.Attr(15, 7), f.EditAttr());
    EXPECT_EQ(f.t.page.Attr(20, 7), f.EditAttr());
    EXPECT_EQ(f.t.page.cursorColumn, 16);
    EXPECT_EQ(f.t.page.cursorRow, 7);

    Field g;
    const std::uint8_t background = g.colors.Color(color::QuestionBg);
    g.colors.SetColors(g.colors.Color(color::QuestionTextFg), background);
    g.Keys({Ext(key::End), 'D', 'E', 13});
    Text grown("ABC");
    g.line.EditLine(grown, 3, 0);
    // The grown field is drawn at its grown width, in the value colour on the old background.
    EXPECT_EQ(g.Row(7, 15, 20), "ABCDE ");
    EXPECT_EQ(g.t.page.Attr(19, 7), MakeAttr(g.colors.Color(color::ValueFg), background));
    EXPECT_EQ(g.colors.TextAttr & 0x0F, g.colors.Color(color::MainTextFg));
}

TEST(EditLine, AFieldRunsPastTheWindowEdgeOntoTheNextRow) {
    Field f;
    // Window column 25 is page column 35, so 6 of the 10 cells fit on this row and 4 go to the
    // start of the next, at column 11.
    f.windows.GotoXY(25, 2);  // six cells to the right edge at column 40
    f.Keys({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'});
    Text text;
    EXPECT_THROW(f.line.EditLine(text, 10, 0), KeyScriptEnded);
    EXPECT_EQ(f.Row(7, 35, 40), "ABCDEF");
    EXPECT_EQ(f.Row(8, 11, 14), "GH__");
    // After H in column 12 the cursor stands in column 13 of the second row.
    EXPECT_EQ(f.t.page.cursorColumn, 13);
    EXPECT_EQ(f.t.page.cursorRow, 8);
}

TEST(ConvertInteger, SignDecimalOrHexAndTheFirstUnusableCharacter) {
    struct Case { const char* text; std::int32_t value; int position; };
    // Positions count from 1, and 0 means success. A text that ends too soon is faulted one past
    // its end: "-" gives 2. Overflow is faulted at the digit that causes it, the tenth in
    // "2147483648". Hex digits may fill all 32 bits, so "$FFFFFFFF" is -1.
    for (const auto& c : std::vector<Case>{
             {"0", 0, 0}, {"42", 42, 0}, {"-5", -5, 0}, {"+7", 7, 0}, {"$1F", 31, 0}, {"$1f", 31, 0},
             {"-$10", -16, 0}, {"$FFFFFFFF", -1, 0}, {"2147483647", 2147483647, 0},
             {"-2147483648", INT32_MIN, 0}, {"12-", 0, 3}, {"", 0, 1}, {"-", 0, 2}, {"$", 0, 2},
             {"1 ", 0, 2}, {" 1", 0, 1}, {"1.5", 0, 2}, {"$1G", 0, 3}, {"2147483648", 0, 10},
             {"$100000000", 0, 10}, {"?", 0, 1}}) {
        const IntegerConversion r = ConvertInteger(c.text);
        EXPECT_EQ(r.errorPosition, c.position) << c.text;
        // After a failure the value is not compared, as only the position matters then.
        if (c.position == 0) {
            EXPECT_EQ(r.value, c.value) << c.text;
        }
    }
}

TEST(EditNumber, StoresTheEnteredValue) {
    struct Case { const char* name; int size; std::int32_t min, max; std::uint32_t start; std::vector<int> keys; std::uint32_t want; };
    // A percentage is taken of the range and added to min: 50% of 10 to 20 is 10 + 5 = 15. In the
    // rows with Retry, the first 13 ends the field, the second takes Retry in the box, and the
    // digits after it start a new entry. The trailing blank in "7 " does no harm because EditLine
    // drops it before the conversion.
    for (const auto& c : std::vector<Case>{
             {"50% of 0-100", 4, 0, 100, 7, {'5', '0', '%', 13}, 50},
             {"50% of 10-20 in three columns", 3, 10, 20, 12, {'5', '0', '%', 13}, 15},
             {"hexadecimal", 4, 0, 255, 0, {'$', '1', 'F', 13}, 31},
             {"size 1 lowers max to 255", 1, 0, 300, 0, {'2', '5', '5', 13}, 255},
             {"a negative number", 4, -100, 100, 0, {'-', '7', 13}, static_cast<std::uint32_t>(-7)},
             {"Enter keeps the value", 2, 0, 60000, 1234, {13}, 1234},
             {"a trailing blank is not part of the number", 1, 0, 23, 0, {'7', ' ', 13}, 7},
             {"size 2 replaces the low two bytes only", 2, 0, 65535, 0xAABB0005u, {'7', 13}, 0xAABB0007u},
             {"out of range, Retry, then in range", 4, 10, 20, 12, {'5', 13, 13, '1', '5', 13}, 15},
             {"invalid, Retry, then valid", 4, 0, 1000, 12, {'1', '2', '-', 13, 13, '9', 13}, 9},
             {"Esc keeps the value", 4, 0, 100, 42, {'9', 27}, 42},
             {"Quit in the error box keeps the value", 4, 0, 100, 42, {'1', '-', 13, 27}, 42}}) {
        Field f;
        f.Keys(c.keys);
        // A full 32-bit variable is used for each size, so the upper bytes show whether a smaller
        // size wrote too far.
        std::uint32_t value = c.start;
        f.line.EditNumber(value, static_cast<std::uint8_t>(c.size), c.min, c.max);
        EXPECT_EQ(value, c.want) << c.name;
        EXPECT_TRUE(f.t.keyboard.Finished()) << c.name;
    }
}

TEST(EditNumber, FieldWidthComesFromMaxAndSize) {
    struct Case { int size; std::int32_t max; const char* field; };
    // The width is the number of digits in max, after size 1 has lowered 300 to 255. Size 3 with
    // max 9 still gets three cells, while size 2 with max 9 gets one. The blank at the end of each
    // text lies outside the field.
    for (const auto& c : std::vector<Case>{{1, 300, "7__ "}, {3, 9, "7__ "}, {4, 99999, "7____ "}, {2, 9, "7 "}}) {
        Field f;
        std::uint8_t value = 7;
        EXPECT_THROW(f.line.EditNumber(value, static_cast<std::uint8_t>(c.size), 0, c.max), KeyScriptEnded);
        EXPECT_EQ(f.Row(7, 15, 14 + static_cast<int>(std::string(c.field).size())), c.field) << c.size << " " << c.max;
    }
}

TEST(EditNumber, InvalidCharacterBlinksAndIsNamed) {
    Field f;
    // The minus sign is the third character, so the fault is at position 3, which is page column
    // 15 + 2 = 17.
    f.Keys({'1', '2', '-', 13});
    std::int32_t value = 0;
    EXPECT_THROW(f.line.EditNumber(value, 4, 0, 1000), KeyScriptEnded);
    // Bit 0x80 of the attribute makes the character blink; the next check makes sure that its
    // neighbour does not.
    EXPECT_EQ(f.t.page.Attr(17, 7), f.colors.Attr(color::MarkFg, color::MarkBg) + 0x80);
    EXPECT_NE(f.t.page.Attr(16, 7) & 0x80, 0x80);
    // IoError carries the fault's position here, and the box shows the same number as "(#3)".
    EXPECT_EQ(f.shared.IoError, 3);
    const OutputWindow& box = f.windows.Output();
    EXPECT_EQ(f.Row(box.top, box.left + 1, box.left + 20), "Invalid number! (#3)");
}

TEST(EditNumber, OutOfRangeBoxAndItsRightToLeftForm) {
    for (bool rtl : {false, true}) {
        Field f;
        f.colors.RightToLeft = rtl;
        // 30 is a valid number but lies above the maximum of 20, so the range check is what stops
        // it.
        f.Keys({'3', '0', 13});
        std::int32_t value = 12;
        EXPECT_THROW(f.line.EditNumber(value, 4, -10, 20), KeyScriptEnded);
        // For right-to-left languages the range comes before the message.
        const std::string want = rtl ? "(-10 - 20) Number out of range!" : "Number out of range! (-10 - 20)";
        // Found in the box's first text row, wherever alignment put it.
        const OutputWindow& box = f.windows.Output();
        EXPECT_NE(f.Row(box.top).find(want), std::string::npos) << rtl;
        // The rejected 30 never reaches the caller's variable while the box is open.
        EXPECT_EQ(value, 12);
    }
}

}  // namespace
}  // namespace qm
