// Option fields as the user sees them: keys in, the value and its markers on the page.
#include "toolkit/options.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "support/toolkitfixture.h"

namespace qm {
namespace {

struct OptionField : Toolkit {
    explicit OptionField(char language = 'E') {
        Start();
        colors.LanguageCode = language;
        options.Startup();
    }
    // Once .. Now, built back to front.
    std::unique_ptr<OptionList> Frequencies() {
        std::unique_ptr<OptionNode> chain;
        for (const char* text : {"Now", "Monthly", "Weekly", "Daily", "Hourly", "Once"})
            chain = options.NewOptionNode(text, std::move(chain));
        return options.NewOptionList(std::move(chain));
    }
    Options options{toolkit, trace};
};

// Entry 0 holds the number of values as text and the values follow from entry 1: {"Scan",
// "Delete", "Check", "Mark"} gives "4" in entry 0 and "Mark" in entry 4. The list must leave room
// for entry 0.
OptionTable Table(std::initializer_list<const char*> values) {
    OptionTable table{};
    table[0] = std::string_view(std::to_string(values.size()));
    std::size_t k = 1;
    for (const char* v : values) table[k++] = v;
    return table;
}

TEST(OptionList, CountsAndLongestAndTextsByPosition) {
    OptionField f;
    auto list = f.Frequencies();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->count, 6);
    // "Monthly" is the longest of the six texts.
    EXPECT_EQ(list->longest, 7);
    ShortText text = "unchanged";
    Options::OptionListText(*list, 1, text);
    EXPECT_EQ(text.Str(), "Once");
    Options::OptionListText(*list, 6, text);
    EXPECT_EQ(text.Str(), "Now");
    // Position 7 is one past the end. The text already holds "Now" from position 6 and has to come
    // out of the call the same.
    Options::OptionListText(*list, 7, text);
    EXPECT_EQ(text.Str(), "Now");
}

TEST(OptionList, OutOfMemoryOnTheThirdNodeSetsEightAndLaterCallsMakeNothing) {
    OptionField f;
    // Nodes are made from the back, so the third request is for "Weekly". The three node calls and
    // the list call after it must then get by without asking the allocator again.
    f.t.allocator.FailAt(3);
    auto list = f.Frequencies();
    EXPECT_FALSE(list);
    EXPECT_EQ(f.shared.IoError, 8);
    EXPECT_EQ(f.t.allocator.requests, 3);  // nothing asked for after the failure
}

// The frequency field at column 10, row 5 of the whole screen, then the keys.
struct FrequencyCase {
    std::vector<std::uint8_t> keys;  // plain keys; 0 x = extended x
    // Positions count from 1, so 3 is "Daily". start is the value shown when the field opens and
    // want is the position returned.
    std::uint8_t start;
    std::uint8_t want;
};

// Every script ends in a key that leaves the field. Esc gives back the position reached, not the
// one at the start: Home then Esc from 5 returns 1. Letters jump by first letter, so "n" then "d"
// goes from 1 to 6 and then to 3.
TEST(EditListOption, KeysStepSearchAndWrap) {
    for (const auto& c : std::initializer_list<FrequencyCase>{
             {{'o', '\r'}, 3, 1},          // "O" finds Once
             {{'o', 'o', '\r'}, 3, 1},     // and again Once: no other value starts with O
             {{'w', '\r'}, 1, 4},
             {{' ', '\r'}, 6, 1},          // Space on the last wraps to the first
             {{'-', '\r'}, 1, 6},          // "-" on the first wraps to the last
             {{'+', '+', '\r'}, 2, 4},
             {{0, 79, '\t'}, 2, 6},        // End
             {{0, 71, '\x1b'}, 5, 1},      // Home, then Esc
             {{'n', 'd', '\r'}, 1, 3},
         }) {
        OptionField f;
        auto list = f.Frequencies();
        for (std::size_t i = 0; i < c.keys.size(); ++i) {
            // A 0 uses up two entries, itself and the scan code behind it, so a 0 must not stand
            // last in keys.
            if (c.keys[i] == 0) f.t.keyboard.Extended(c.keys[++i]);
            else f.t.keyboard.Key(c.keys[i]);
        }
        EXPECT_EQ(f.options.EditListOption(10, 5, c.start, *list), c.want) << int(c.keys[0]) << " from " << int(c.start);
        EXPECT_TRUE(f.t.keyboard.Finished());
    }
}

// The script has no exit key, so the field asks for one key too many and KeyScriptEnded leaves the
// page as it was in mid-edit. Other tests here use the same way to look at an open field.
TEST(EditListOption, ShowsTheValuePaddedBetweenBlinkingMarkers) {
    OptionField f;
    auto list = f.Frequencies();
    f.t.keyboard.Type("d");
    EXPECT_THROW(f.options.EditListOption(10, 5, 1, *list), KeyScriptEnded);
    // Row() takes the row first, Attr() the column first. The value starts at column 10 and is
    // padded to the longest text, 7, so it ends at 16. A blank on either side puts the markers at
    // 8 and 18.
    EXPECT_EQ(f.Row(5, 8, 18), "\x10 Daily   \x11");
    const std::uint8_t marker = f.t.page.Attr(8, 5);
    // Bit 0x80 is the blink bit and the low four bits are the foreground. The markers blink, the
    // value between them does not.
    EXPECT_EQ(marker & 0x80, 0x80);
    EXPECT_EQ(marker & 0x0F, f.colors.Color(color::AccentFg) & 0x0F);
    EXPECT_EQ(f.t.page.Attr(18, 5), marker);
    EXPECT_EQ(f.t.page.Attr(10, 5) & 0x0F, f.colors.Color(color::ValueFg) & 0x0F);
    EXPECT_EQ(f.t.page.Attr(10, 5) & 0x80, 0);
}

// Only the two marker cells are put back on leaving. The value stays on the page, here "Hourly"
// padded with blanks up to the old cell at column 18.
TEST(EditListOption, TheCellsUnderTheMarkersComeBack) {
    OptionField f;
    auto list = f.Frequencies();
    f.t.page.Set(8, 5, 'L', 0x1E);
    f.t.page.Set(18, 5, 'R', 0x2F);
    f.t.keyboard.Type(" \r");
    EXPECT_EQ(f.options.EditListOption(10, 5, 1, *list), 2);
    EXPECT_EQ(f.Row(5, 8, 18), "L Hourly  R");
    EXPECT_EQ(f.t.page.Attr(8, 5), 0x1E);
    EXPECT_EQ(f.t.page.Attr(18, 5), 0x2F);
}

// The left marker stands two columns before the field, which for columns 1 and 2 would be off the
// page. The right one is still drawn at column + 8. No value starts with "x", so "Once" stays.
TEST(EditListOption, NoLeftMarkerAtColumnTwoOrOne) {
    for (std::uint8_t column : {std::uint8_t{1}, std::uint8_t{2}}) {
        OptionField f;
        auto list = f.Frequencies();
        f.t.keyboard.Type("x");
        EXPECT_THROW(f.options.EditListOption(column, 5, 1, *list), KeyScriptEnded);
        EXPECT_EQ(f.Row(5, 1, column + 8), std::string(column - 1, ' ') + "Once    \x11") << int(column);
    }
}

TEST(EditListOption, FieldChangedOnlyForKeysThatAreNotExitKeys) {
    struct Case { std::string keys; bool changed; };
    for (const auto& c : std::initializer_list<Case>{{"\r", false}, {"\t", false}, {"q\r", true}, {" \r", true}}) {
        OptionField f;
        auto list = f.Frequencies();
        // Set beforehand, so that false after a lone Enter or Tab proves the field clears it. "q"
        // finds no value and leaves position 2, yet the flag ends up true: it tells of keys
        // pressed, not of a new value.
        f.shared.FieldChanged = true;
        f.t.keyboard.Type(c.keys);
        EXPECT_EQ(f.options.EditListOption(10, 5, 2, *list), c.keys == " \r" ? 3 : 2);
        EXPECT_EQ(f.shared.FieldChanged, c.changed) << c.keys;
    }
}

TEST(EditListOption, ArrowAndFunctionKeysEndTheFieldAndStayInLastKey) {
    for (std::uint8_t key : {key::Left, key::Right, key::Up, key::Down, key::F1, key::F10, key::ShiftF1}) {
        OptionField f;
        auto list = f.Frequencies();
        f.t.keyboard.Extended(key);
        EXPECT_EQ(f.options.EditListOption(10, 5, 4, *list), 4);
        EXPECT_EQ(f.shared.LastKey, key);
        EXPECT_TRUE(f.shared.LastKeyExtended);
        EXPECT_FALSE(f.shared.FieldChanged);
    }
}

TEST(EditListOption, MouseButtonsEndTheFieldAsEnterAndEsc) {
    struct Case { bool left, right; std::uint8_t key; bool cancel; };
    for (auto c : std::initializer_list<Case>{{true, false, 13, false}, {false, true, 27, true}}) {
        OptionField f;
        f.t.mouse.present = true;
        f.t.mouse.state.y = 71;
        // Called after the mouse is marked present, as the fixture's own Start() ran before that.
        f.input.Startup();
        auto list = f.Frequencies();
        // Copied from the resting state, so the buttons are the only difference the field can see.
        MouseState pressed = f.t.mouse.state;
        pressed.left = c.left;
        pressed.right = c.right;
        f.t.mouse.queued = {pressed};
        EXPECT_EQ(f.options.EditListOption(10, 5, 3, *list), 3);
        EXPECT_EQ(f.shared.LastKey, c.key);
        EXPECT_EQ(f.shared.CancelFlag, c.cancel);
    }
}

TEST(EditTextOption, StartsAtTheMatchingValueAndLeavesTheChosenText) {
    OptionField f;
    const OptionTable table = Table({"Scan", "Delete", "Check", "Mark"});
    OptionVar value{"Check", 20, 7};
    // "Check" is the third value, and Space steps to the fourth. In the second round the text is
    // not in the table, so the field opens on the first value and Enter alone stores "Scan" over
    // it.
    f.t.keyboard.Type(" \r");
    f.options.EditTextOption(value, table);
    EXPECT_EQ(value.text.Str(), "Mark");
    value.text = "unknown";
    f.t.keyboard.Type("\r");
    f.options.EditTextOption(value, table);
    EXPECT_EQ(value.text.Str(), "Scan");
}

TEST(OptionIndex, TheSixthValueCountsAsAbsent) {
    OptionTable table = Table({"A", "B", "C", "D", "E"});
    table[0] = "5";
    EXPECT_EQ(Options::OptionIndex("A", table), 1);
    EXPECT_EQ(Options::OptionIndex("E", table), 5);
    // Neither "F" nor "Z" is among the five values, and both give 6, one past the last.
    EXPECT_EQ(Options::OptionIndex("F", table), 6);
    EXPECT_EQ(Options::OptionIndex("Z", table), 6);
}

// Within each language both texts have the same length, with blanks added where needed ("Ja  "
// beside "Nein"), so either one fully covers the other on the page.
TEST(YesNo, TextsFollowTheLanguageLetter) {
    struct Case { char language; std::string yes, no; };
    for (const auto& c : std::initializer_list<Case>{
             {'E', "Yes", "No "}, {'A', "Yes", "No "}, {'F', "Oui", "Non"}, {'S', "Si", "No"},
             {'G', "Ja  ", "Nein"}, {'I', "Si", "No"}, {'H', "\x8F\x8B", "\x80\x8C"},
             {'R', "\x84\xA0 ", "\x8D\xA5\xE2"}, {'U', "Igen", "Nem "}}) {
        OptionField f(c.language);
        EXPECT_EQ(f.options.YesText.Str(), c.yes) << c.language;
        EXPECT_EQ(f.options.NoText.Str(), c.no) << c.language;
    }
}

TEST(YesNo, TheGermanFieldPutsItsRightMarkerOneColumnFurther) {
    // The marker comes one blank after the text: 20 + 3 + 1 = 24 for English and 20 + 4 + 1 = 25
    // for German.
    for (auto [language, markerColumn] : std::initializer_list<std::pair<char, int>>{{'E', 24}, {'G', 25}}) {
        OptionField f(language);
        OptionVar value{f.options.NoText, 20, 3};
        f.t.keyboard.Type("x");
        EXPECT_THROW(f.options.EditTextOption(value, f.options.YesNoTable()), KeyScriptEnded);
        EXPECT_EQ(f.t.page.Char(markerColumn, 3), 17) << language;
        EXPECT_EQ(f.Row(3, 20, 20 + static_cast<int>(f.options.NoText.Length()) - 1), f.options.NoText.Str());
    }
}

TEST(OptionStartup, TraceNamesTheModule) {
    OptionField f;
    f.trace.TraceStartup = true;
    f.trace.StartupCounter = 21;
    // The fixture has already run Startup() once, so the output is emptied to leave just the line
    // of the second call, which begins with the counter.
    f.t.out.written.clear();
    f.options.Startup();
    EXPECT_EQ(f.t.out.written, "21 -OPTION   - DONE.\n");
}

}  // namespace
}  // namespace qm
