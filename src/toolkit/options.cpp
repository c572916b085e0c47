/*
 * Lets the user step through a short list of texts in a form field and hands back the chosen one.
 * EditListOption and EditTextOption describe their list to RunField as a Field and a function
 * giving the text for a position; RunField then draws, waits for a key and moves the position
 * until an exit key or CancelFlag. A run-time list yields only the position, while a table field
 * also writes the shown text into its OptionVar. Startup has to run before the first field,
 * because the loop ends on the exit keys it builds.
 */
#include "toolkit/options.h"

#include "platform/keycodes.h"
#include "toolkit/lineinput.h"

#include <algorithm>

#include "files/textutils.h"
#include "wire/uppercase.h"

namespace qm {
namespace {

constexpr std::uint8_t kLeftMarker = 16;   // ►
constexpr std::uint8_t kRightMarker = 17;  // ◄
constexpr std::uint8_t kBlink = 0x80;



struct YesNo {
    char language;
    const char* yes;
    const char* no;
};
// Code page bytes: Hebrew (862) in visual order, Russian (866).
constexpr YesNo kYesNoTexts[] = {
    {'F', "Oui", "Non"},
    {'S', "Si", "No"},
    {'G', "Ja  ", "Nein"},
    {'I', "Si", "No"},
    {'H', "\x8F\x8B", "\x80\x8C"},
    {'R', "\x84\xA0\x20", "\x8D\xA5\xE2"},
    {'U', "Igen", "Nem "},
};

// Reads the leading digits of element 0 and keeps the result within the table's five values: "12"
// gives 5, an empty text gives 1. The cap at 100 stops a long row of digits from overflowing.
std::uint8_t TableCount(const OptionTable& table) {
    int n = 0;
    for (char c : table[0].View()) {
        if (c < '0' || c > '9') break;
        n = std::min(n * 10 + (c - '0'), 100);
    }
    return static_cast<std::uint8_t>(std::clamp(n, 1, 5));
}

}  // namespace

void Options::Startup() {
    trace_.BeginRaw(" -OPTION   - ");
    PlainExitKeys = Codes({key::Tab, key::Enter, key::Esc});
    // Left and Right do nothing inside these fields, so they leave them; Home and End stay out of
    // the set because RunField uses them to jump.
    ExtendedExitKeys = LineEditExitKeys() | Codes({key::Left, key::Right});
    YesText = "Yes";
    NoText = "No ";
    // A language letter without an entry keeps the English texts set above.
    for (const auto& entry : kYesNoTexts) {
        if (entry.language != ui_.colors.LanguageCode) continue;
        YesText = entry.yes;
        NoText = entry.no;
    }
    trace_.Done();
}

std::unique_ptr<OptionNode> Options::NewOptionNode(std::string_view text, std::unique_ptr<OptionNode> next) {
    if (ui_.shared.IoError == 8) return nullptr;
    auto node = TryMake<OptionNode>(ui_.platform.allocator);
    if (!node) {
        ui_.shared.IoError = 8;
        return nullptr;  // next, the chain made so far, goes with it
    }
    node->text = text;
    node->next = std::move(next);
    return node;
}

std::unique_ptr<OptionList> Options::NewOptionList(std::unique_ptr<OptionNode> first) {
    if (ui_.shared.IoError == 8) return nullptr;
    auto list = TryMake<OptionList>(ui_.platform.allocator);
    if (!list) return nullptr;
    // Both figures are taken once from the finished chain and later serve as field width and wrap
    // limit, so nodes added afterwards would not count.
    for (const OptionNode* node = first.get(); node; node = node->next.get()) {
        list->longest = std::max(list->longest, static_cast<std::uint8_t>(node->text.Length()));
        ++list->count;
    }
    list->first = std::move(first);
    return list;
}

void Options::OptionListText(const OptionList& list, std::uint8_t n, ShortText& result) {
    const OptionNode* node = list.first.get();
    for (std::uint8_t k = 1; node && k < n; ++k) node = node->next.get();
    if (node && n >= 1) result = node->text;
}

// The match is exact, and positions beyond the count are compared too: in the English Yes/No table
// an empty text gives 3, and "No" without its blank gives 6.
std::uint8_t Options::OptionIndex(std::string_view text, const OptionTable& table) {
    for (std::uint8_t k = 1; k <= 5; ++k)
        if (table[k].View() == text) return k;
    return 6;
}

OptionTable Options::YesNoTable() const { return OptionTable{"2", YesText, NoText, "", "", ""}; }

std::uint8_t Options::EditListOption(std::uint8_t column, std::uint8_t row, std::uint8_t current,
                                     const OptionList& list) {
    // RunField takes positions modulo count, so an empty list must not reach it.
    if (list.count == 0) return current;
    Field field{column, row, list.longest, list.count, current};
    return RunField(field, [&list](std::uint8_t n) {
        ShortText text;
        OptionListText(list, n, text);
        return text;
    }, nullptr);
}

void Options::EditTextOption(OptionVar& value, const OptionTable& table) {
    Field field{value.column, value.row, 0, TableCount(table), 1};
    // A text that matches no value starts at position 1, and RunField's first draw then puts value
    // 1 into the variable.
    for (std::uint8_t k = 1; k <= field.count; ++k) {
        field.width = std::max(field.width, static_cast<std::uint8_t>(table[k].Length()));
        if (table[k].View() == value.text.View()) field.position = k;  // the last match counts
    }
    RunField(field, [&table](std::uint8_t n) { return ShortText(table[n]); }, &value);
}

std::uint8_t Options::RunField(Field field, const ValueAt& valueAt, OptionVar* edited) {
    ui_.shared.FieldChanged = false;
    std::uint8_t position = field.position;
    if (position < 1 || position > field.count) position = 1;

    // The marker cells in screen coordinates, and what they showed.
    const OutputWindow& window = ui_.windows.Output();
    // One column stays free between value and marker: with window.left 1, a field at column 5 of
    // width 3 fills 5 to 7 and has its markers at 3 and 9.
    const int leftColumn = window.left - 1 + field.column - 2;
    const int rightColumn = window.left - 1 + field.column + field.width + 1;
    const int screenRow = window.top - 1 + field.row;
    // Columns 1 and 2 leave no room for it inside the window.
    const bool leftMarker = field.column > 2;
    TextPage& page = ui_.platform.page;
    const std::uint8_t leftChar = page.Char(leftColumn, screenRow), leftAttr = page.Attr(leftColumn, screenRow);
    const std::uint8_t rightChar = page.Char(rightColumn, screenRow), rightAttr = page.Attr(rightColumn, screenRow);

    // The blinking accent colour on the current background.
    const auto markerAttr = static_cast<std::uint8_t>((ui_.colors.TextAttr & 0x70) | kBlink |
                                                      (ui_.colors.Color(color::AccentFg) & 0x0F));
    if (leftMarker) ui_.windows.WriteAt(field.column - 2, field.row, std::string(1, char(kLeftMarker)), markerAttr);
    ui_.windows.WriteAt(field.column + field.width + 1, field.row, std::string(1, char(kRightMarker)), markerAttr);
    ui_.input.HideCursor();
    ui_.colors.SetColors(ui_.colors.Color(color::ValueFg), ui_.colors.KeepColor);

    for (;;) {
        const ShortText value = valueAt(position);
        // Padding to the full width wipes the rest of a longer value shown before.
        ui_.windows.WriteAt(field.column, field.row, PadText(value, field.width, !ui_.colors.RightToLeft),
                            ui_.colors.TextAttr);
        if (edited) edited->text = value;
        ui_.input.HideCursor();

        ui_.input.GetKey();
        // Only plain keys are letters: an extended scan code is never upper-cased into another key.
        if (!ui_.shared.LastKeyExtended) ui_.shared.LastKey = UpperAscii(ui_.shared.LastKey);
        const std::uint8_t key = ui_.shared.LastKey;
        if (!ui_.shared.LastKeyExtended) {
            if (key == ' ' || key == '+') {
                // May reach count + 1, as the step back may reach 0; both are wrapped below.
                ++position;
            } else if (key == '-') {
                --position;
            } else {
                // Starts behind the current value and goes round to it, so the same letter typed
                // again reaches the next match: from 2 of 3 the order is 3, 1. With a single value
                // the loop does not run.
                for (std::uint8_t k = position % field.count + 1; k != position; k = k % field.count + 1) {
                    const ShortText candidate = valueAt(k);
                    if (!candidate.Empty() && UpperAscii(candidate.Byte(0)) == key) {
                        position = k;
                        break;
                    }
                }
            }
        } else if (key == key::Home) {
            position = 1;
        } else if (key == key::End) {
            position = field.count;
        }
        if (position == 0) position = field.count;
        if (position > field.count) position = 1;

        const bool exitKey = ui_.input.KeyInSets(PlainExitKeys, ExtendedExitKeys);
        // A key that is not an exit key counts as a change even when the position stays the same.
        if (!exitKey) ui_.shared.FieldChanged = true;
        if (exitKey || ui_.shared.CancelFlag) break;
    }

    if (leftMarker) page.Set(leftColumn, screenRow, leftChar, leftAttr);
    page.Set(rightColumn, screenRow, rightChar, rightAttr);
    ui_.input.HideCursor();
    return position;
}

}  // namespace qm
