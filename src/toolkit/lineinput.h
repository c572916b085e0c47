#pragma once
// Text and number fields edited in place at the cursor: the field in the edit colours
// with underscores on the free places, the first printable key replacing the old value;
// number fields with a range, the percent shorthand and boxes that point at the wrong
// character.
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "files/sharedstate.h"
#include "files/tones.h"
#include "toolkit/boxes.h"
#include "toolkit/input.h"
#include "toolkit/screentoolkit.h"
#include "toolkit/windows.h"
#include "wire/ptext.h"

namespace qm {

// Line input's exit keys by scan code: Enter, Esc, F1-F10, Up, Down, Shift+F1-F10.
CodeSet LineEditExitKeys();

// EditLine's option bits.
namespace edit {
inline constexpr std::uint8_t Limited = 1;      // the text may not grow beyond the width
inline constexpr std::uint8_t NumberChars = 2;  // only space $ % + - . 0-9 ? A-F a-f
inline constexpr std::uint8_t Overtype = 4;     // typing replaces the character at the cursor
inline constexpr std::uint8_t KeepCase = 8;     // letters are not upper-cased
}  // namespace edit

// The run-time library's integer conversion: an optional sign, then decimal digits or
// '$' and hexadecimal digits, into a signed 32-bit number. errorPosition is 0 when the
// whole text was used, else the 1-based index of the first character that could not be
// (one past the end when the text stops early, as "", "-" or "$" do).
struct IntegerConversion {
    std::int32_t value = 0;
    int errorPosition = 0;
};
IntegerConversion ConvertInteger(std::string_view text);

class LineInput {
public:
    LineInput(const ScreenToolkit& ui, Tones& tones, Boxes& boxes);

    // Edits text in a field of width columns from the cursor of the output window. The
    // key that ended it stays in LastKey; CancelFlag after Esc.
    void EditLine(Text& text, std::uint8_t width, std::uint8_t options);

    // size: 1 one byte, 2 two bytes unsigned, 3 one byte in 3 columns, 4 four bytes
    // signed. Only the low size bytes of the variable are replaced; on Esc or a given-up
    // box it keeps its value.
    template <class Integer>
    void EditNumber(Integer& variable, std::uint8_t size, std::int32_t min, std::int32_t max) {
        static_assert(std::is_integral_v<Integer>);
        std::uint32_t value = static_cast<std::uint32_t>(variable);
        if (EditNumberValue(value, size, min, max)) variable = static_cast<Integer>(value);
    }
    // The same on the variable's bits as a 32-bit word; true when a value was stored.
    bool EditNumberValue(std::uint32_t& value, std::uint8_t size, std::int32_t min, std::int32_t max);

    // Extended keys that end every field: 13, 27, F1-F10, Up, Down, Shift-F1-Shift-F10.
    CodeSet EditExitKeys;

private:
    struct Cell {
        int column, row;  // of the output window
    };
    // Field cell i; a field runs on into the next row past the window's right edge.
    Cell FieldCell(int x0, int y0, int i) const;
    void PutFieldCell(int x0, int y0, int i, std::uint8_t ch, std::uint8_t attr);
    void ShowField(int x0, int y0, const Text& text, int width, char fill, std::uint8_t attr);

    const ScreenToolkit& ui_;
    Tones& tones_;
    Boxes& boxes_;
};

}  // namespace qm
