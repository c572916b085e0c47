/*
 * Edits text or a number in place on the screen page, one key at a time. EditLine draws the field,
 * waits for a key and applies it to the text, until an exit key or CancelFlag stops it.
 * EditNumberValue wraps that loop: it turns the value into text, has it edited, converts it back
 * with ConvertInteger and starts again after a message box when the text is no number or out of
 * range. Both begin at the output window's cursor and report through the shared state.
 */
#include "toolkit/lineinput.h"

#include <algorithm>
#include <string>

#include "files/textutils.h"
#include "platform/keycodes.h"
#include "wire/uppercase.h"

namespace qm {

// The loops rely on F1 to F10, and Shift+F1 to Shift+F10, having consecutive codes.
CodeSet LineEditExitKeys() {
    CodeSet keys = Codes({key::Enter, key::Esc, key::Up, key::Down});
    for (int k = key::F1; k <= key::F10; ++k) keys.set(static_cast<std::size_t>(k));
    for (int k = key::ShiftF1; k <= key::ShiftF10; ++k) keys.set(static_cast<std::size_t>(k));
    return keys;
}
namespace {

constexpr std::uint16_t kIdleMinutes = 5;
constexpr std::uint8_t kBlink = 0x80;

int DigitValue(char c, int base) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    return d < base ? d : -1;
}


// What a number field takes when bit 1 is set.
const CharSet& NumberCharacters() {
    // A filter for single keys only: '.', '?' and leading blanks pass here, yet ConvertInteger
    // refuses them, and '%' works only as the last character, where EditNumberValue takes it off
    // first.
    static const CharSet set = Chars(" $%+-.0123456789?ABCDEFabcdef");
    return set;
}

std::string Decimal(std::int32_t n) { return std::to_string(n); }

}  // namespace

IntegerConversion ConvertInteger(std::string_view text) {
    const std::size_t length = text.size();
    std::size_t i = 0;
    bool negative = false;
    // Failures give value 0 and a 1-based position: "12x" fails at index 2 and reports 3, and a
    // lone "-" reports 2.
    auto failAt = [](std::size_t index) { return IntegerConversion{0, static_cast<int>(index) + 1}; };
    if (i < length && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const bool hex = i < length && text[i] == '$';
    if (hex) ++i;
    if (i >= length) return failAt(i);
    std::uint32_t magnitude = 0;
    // Decimal numbers stop at the limits of a signed 32-bit number; hexadecimal ones
    // fill all 32 bits ($FFFFFFFF is -1).
    const std::uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 2147483648ull : 2147483647ull);
    for (; i < length; ++i) {
        const int d = DigitValue(text[i], hex ? 16 : 10);
        if (d < 0) return failAt(i);
        // Computed in 64 bits so that a step past the limit is seen before it can wrap: 2147483648
        // without a sign is refused at its tenth digit, with '-' it is accepted.
        const std::uint64_t next = static_cast<std::uint64_t>(magnitude) * (hex ? 16 : 10) + static_cast<unsigned>(d);
        if (next > limit) return failAt(i);
        magnitude = static_cast<std::uint32_t>(next);
    }
    // Unsigned negation is defined even for 2147483648, which no positive signed 32-bit number can
    // hold. Hexadecimal goes the same way, so "-$1" gives -1.
    if (negative) magnitude = 0u - magnitude;
    return IntegerConversion{static_cast<std::int32_t>(magnitude), 0};
}

LineInput::LineInput(const ScreenToolkit& ui, Tones& tones, Boxes& boxes)
    : EditExitKeys(LineEditExitKeys()), ui_(ui), tones_(tones), boxes_(boxes) {}

LineInput::Cell LineInput::FieldCell(int x0, int y0, int i) const {
    // At least 1, or the loop below would never end for a window without width. With width 80, x0
    // 78 and i 5, column 83 becomes column 3 of the next row.
    const int width = std::max(1, ui_.windows.Output().Width());
    int column = x0 + i, row = y0;
    while (column > width) {
        column -= width;
        ++row;
    }
    return Cell{column, row};
}

void LineInput::PutFieldCell(int x0, int y0, int i, std::uint8_t ch, std::uint8_t attr) {
    // Written cell by cell, not as console output: a field ending in the window's last
    // cell must not scroll the window.
    const Cell cell = FieldCell(x0, y0, i);
    const OutputWindow& out = ui_.windows.Output();
    // Cells below the window are dropped, so a long field is cut off at the bottom instead of
    // overwriting what lies under it.
    if (cell.row > out.Height()) return;
    ui_.platform.page.Set(out.left + cell.column - 1, out.top + cell.row - 1, ch, attr);
}

void LineInput::ShowField(int x0, int y0, const Text& text, int width, char fill, std::uint8_t attr) {
    const int length = static_cast<int>(text.Length());
    for (int i = 0; i < std::max(width, length); ++i)
        PutFieldCell(x0, y0, i, i < length ? text.Byte(static_cast<std::size_t>(i)) : static_cast<std::uint8_t>(fill),
                     attr);
}

void LineInput::EditLine(Text& text, std::uint8_t givenWidth, std::uint8_t options) {
    ui_.input.MousePointerHide();
    const Text given = text;
    TrimRight(text);
    text.SetLength(givenWidth);

    const int x0 = ui_.windows.WhereX(), y0 = ui_.windows.WhereY();
    const OutputWindow& out = ui_.windows.Output();
    // Has to be read before SetColors switches to the edit colours; the finished value is drawn on
    // this background.
    const auto keptBackground = static_cast<std::uint8_t>(ui_.colors.TextAttr >> 4);
    ui_.colors.SetColors(ui_.colors.Color(color::EditFg), ui_.colors.Color(color::EditBg));

    const bool limited = options & edit::Limited, numbers = options & edit::NumberChars,
               over = options & edit::Overtype, keepCase = options & edit::KeepCase;
    // Grows with the text when the field is not limited and is not reduced again, so the last
    // redraw also clears places used in between.
    int width = givenWidth;
    int cursor = 0;
    bool done = false, firstKey = true;
    do {
        ShowField(x0, y0, text, width, '_', ui_.colors.TextAttr);
        const Cell at = FieldCell(x0, y0, cursor);
        ui_.windows.PlaceCursor(out.left + at.column - 1, out.top + at.row - 1);
        ui_.input.ShowCursor();
        ui_.input.MousePointerShow();
        ui_.input.GetKeyWithin(kIdleMinutes);
        ui_.input.MousePointerHide();

        const std::uint8_t key = ui_.shared.LastKey;
        const int length = static_cast<int>(text.Length());
        if (ui_.shared.LastKeyExtended) {
            firstKey = false;
            if ((key >= key::F1 && key <= key::F10) || key == key::Up || key == key::Down || key == key::PgUp ||
                key == key::PgDn) {
                done = true;
            } else if (key == key::Left) {
                // Left on the first place, like Right behind the last character, leaves the field;
                // LastKey tells the caller which way.
                if (cursor == 0) done = true;
                else --cursor;
            } else if (key == key::Right) {
                if (cursor == length) done = true;
                else ++cursor;
            } else if (key == key::Home) {
                cursor = 0;
            } else if (key == key::End) {
                cursor = length;
            } else if (key == key::Del) {
                if (cursor < length) text.Erase(static_cast<std::size_t>(cursor));
            }
            if (EditExitKeys.test(key)) done = true;
            // In a do-while loop this goes to the condition at the end, so done and CancelFlag are
            // still looked at.
            continue;
        }

        if (key == key::Tab || key == key::Enter || key == key::Esc) firstKey = false;
        // The first typed key replaces the old value, even one that is refused.
        if (firstKey) {
            // The cursor is still 0 here, so Backspace as the first key empties the field and then
            // beeps.
            firstKey = false;
            ShowField(x0, y0, Text(), width, '_', ui_.colors.TextAttr);
            text.Clear();
        }
        const int L = static_cast<int>(text.Length()), W = width, C = cursor;
        if (key == key::Enter || key == key::Tab) {
            done = true;
        } else if (key == key::Backspace) {
            if (C > 0) {
                text.Erase(static_cast<std::size_t>(C - 1));
                --cursor;
            } else {
                tones_.Beep();
            }
        } else if (key == key::Esc) {
            // CancelFlag ends the loop.
        } else if (numbers ? !NumberCharacters().test(key) : key < 0x20) {
            // Ignored silently.
        } else if ((limited && !over && L == W) ||
                   (!limited && L == static_cast<int>(Text::kCapacity) && (!over || C == L))) {
            // A full field in insert mode, or a text at its capacity of 255.
            tones_.Beep();
        } else {
            const char ch = static_cast<char>(keepCase ? key : UpperAscii(key));
            // Overtyping at the end of a full field replaces the last character and leaves the
            // cursor: with width 3, "123" and the cursor at 3, typing 9 gives "129".
            const bool stays = over && limited && L == W && C == L;
            if (!limited && L == W && (C == L || !over)) ++width;
            if (!over) {
                text.Insert(static_cast<std::size_t>(C), ch);
                ++cursor;
            } else {
                if (!stays) ++cursor;
                // The character at the new cursor: in a full limited field with the cursor
                // at the end, the last one.
                if (cursor > L) text.Append(ch);
                else text.SetByte(static_cast<std::size_t>(cursor - 1), static_cast<std::uint8_t>(ch));
            }
        }
    } while (!done && !ui_.shared.CancelFlag);
    // Blanks typed at the end are not part of the value: "7 " in a number field is 7.
    TrimRight(text);

    ShowField(x0, y0, text, width, ' ', MakeAttr(ui_.colors.Color(color::ValueFg), keptBackground));
    // The cursor ends up just behind the field, which is why EditNumberValue goes back to the
    // start before each try.
    const Cell after = FieldCell(x0, y0, width);
    if (after.row <= out.Height()) ui_.windows.PlaceCursor(out.left + after.column - 1, out.top + after.row - 1);
    // Not cleared when the texts are equal, so a change noted earlier survives this field.
    if (text != given) ui_.shared.FieldChanged = true;
    ui_.colors.SetColors(ui_.colors.Color(color::MainTextFg), ui_.colors.KeepColor);
    ui_.input.MousePointerShow();
}

bool LineInput::EditNumberValue(std::uint32_t& value, std::uint8_t size, std::int32_t min, std::int32_t max) {
    const std::uint32_t mask = size == 2 ? 0xFFFFu : size == 4 ? 0xFFFFFFFFu : 0xFFu;
    // A limit the variable cannot hold is lowered first, which also sets the width: size 1 with
    // max 1000 becomes 255 and three columns.
    if (size >= 1 && size <= 3 && max > static_cast<std::int32_t>(mask)) max = static_cast<std::int32_t>(mask);
    int width = static_cast<int>(Decimal(max).size());
    // Size 3 differs from size 1 only in its fixed width: max 9 still gets three columns.
    if (size == 3) {
        width = 3;
        size = 1;
    }

    const int x0 = ui_.windows.WhereX(), y0 = ui_.windows.WhereY();
    for (;;) {
        // Each pass builds the text from value again, so a refused entry is thrown away and the
        // field shows the stored number.
        ui_.windows.GotoXY(x0, y0);
        // Size 4 is shown signed; the smaller sizes show just their low bytes, unsigned, so 0x1FF
        // with size 1 appears as 255.
        Text text(size == 4 ? Decimal(static_cast<std::int32_t>(value)) : std::to_string(value & mask));
        EditLine(text, static_cast<std::uint8_t>(width), edit::Limited | edit::NumberChars | edit::Overtype);
        if (ui_.shared.CancelFlag) return false;

        IntegerConversion conversion;
        std::int32_t n = 0;
        if (text.Last() == '%') {
            text.SetLength(text.Length() - 1);
            conversion = ConvertInteger(text);
            // In 32-bit arithmetic, wrapping as the program's did.
            if (conversion.errorPosition == 0) {
                // A percentage picks a place between min and max: with 10 to 210, "50%" gives 200
                // * 50 / 100 + 10 = 110. The division drops fractions.
                const auto span = static_cast<std::uint32_t>(max) - static_cast<std::uint32_t>(min);
                const auto scaled = static_cast<std::int32_t>(span * static_cast<std::uint32_t>(conversion.value));
                n = static_cast<std::int32_t>(static_cast<std::uint32_t>(scaled / 100) + static_cast<std::uint32_t>(min));
            }
        } else {
            conversion = ConvertInteger(text);
            n = conversion.value;
        }
        const int position = conversion.errorPosition;
        ui_.shared.IoError = static_cast<std::int16_t>(position);

        if (position != 0) {
            // The position is 1-based and may lie one past the text; the marked cell is then the
            // free place behind it.
            const Cell cell = FieldCell(x0, y0, position - 1);
            const OutputWindow& out = ui_.windows.Output();
            if (cell.row <= out.Height())
                ui_.platform.page.SetAttr(out.left + cell.column - 1, out.top + cell.row - 1,
                                       static_cast<std::uint8_t>(ui_.colors.Attr(color::MarkFg, color::MarkBg) + kBlink));
            boxes_.MessageBox("Invalid number! (#" + std::to_string(position) + ")", 1);
            if (ui_.shared.CancelFlag) return false;
            continue;
        }
        if (n < min || n > max) {
            const std::string range = " (" + Decimal(min) + " - " + Decimal(max) + ")";
            boxes_.MessageBox(
                ui_.colors.RightToLeft ? range + " Number out of range!" : "Number out of range!" + range, 1);
            if (ui_.shared.CancelFlag) return false;
            continue;
        }
        // Bits above the size survive: 0x12345678 with size 2 and n 9 becomes 0x12340009.
        const std::uint32_t stored = size == 2 ? 0xFFFFu : size == 4 ? 0xFFFFFFFFu : 0xFFu;
        value = (value & ~stored) | (static_cast<std::uint32_t>(n) & stored);
        return true;
    }
}

}  // namespace qm
