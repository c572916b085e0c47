#pragma once
// The boxes: a text box that stays open while the program works, and the wrapping of a
// message into box lines. The button captions live here too.
#include <array>
#include <cstdint>
#include <string_view>

#include "files/textutils.h"
#include "toolkit/colors.h"
#include "toolkit/windows.h"
#include "wire/ptext.h"

namespace qm {

// The lines of a box, line 1 at index 0. A first byte 03h centres the line within the
// box, 04h pads it to the box's width; the marker itself is not shown.
using BoxLines = std::array<ShortText, 22>;
inline constexpr char kCentredLine = '\x03';
inline constexpr char kPaddedLine = '\x04';

class Boxes {
public:
    Boxes(Colors& colors, Windows& windows);

    // Opens win around lines 1..count and leaves it open. x, y > 0 place the box; 0
    // centres it; a negative value moves the centred box right or down by half of it.
    // A negative count adds two blank lines below the text for buttons.
    void ShowTextBoxAt(TextWindow& win, const BoxLines& lines, std::int16_t count, std::int8_t x, std::int8_t y);
    void ShowTextBox(TextWindow& win, const BoxLines& lines, std::int16_t count);

    // The IO module's start-up fills the ten button captions.
    void FillButtonCaptions();
    std::array<ShortText, 10> ButtonCaptions{};
    std::int16_t ButtonChoice = 0;

private:
    Colors& colors_;
    Windows& windows_;
};

// Breaks text into lines of at most width characters: at a CR, else after the last
// separator that fits (kept on the line), else after exactly width characters.
std::uint8_t WrapText(std::string_view text, std::uint8_t width, const CharSet& separators, BoxLines& lines);

}  // namespace qm
