#pragma once
// The boxes: a text box that stays open while the program works, the message box with
// its beep, the Yes / No question, the question answered once for all, and the wait for
// the printer. They share the button row, built from ten caption slots that callers
// swap before asking and swap back afterwards. The outcome is ButtonChoice and
// CancelFlag (the last button or Esc).
#include <array>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "files/askstate.h"
#include "files/textutils.h"
#include "files/tones.h"
#include "toolkit/hotkeybar.h"
#include "toolkit/screentoolkit.h"
#include "toolkit/windows.h"
#include "wire/ptext.h"

namespace qm {

// The lines of a box, line 1 at index 0. A first byte 03h centres the line within the
// box, 04h pads it to the box's width; the marker itself is not shown.
using BoxLines = std::array<ShortText, 22>;
inline constexpr char kCentredLine = '\x03';
inline constexpr char kPaddedLine = '\x04';
// In a caption, the byte in front of the hot letter.
inline constexpr char kHotLetterMark = '\x01';

class Boxes {
public:
    Boxes(const ScreenToolkit& ui, Tones& tones);

    // Opens win around lines 1..count and leaves it open. x, y > 0 place the box; 0
    // centres it; a negative value moves the centred box right or down by half of it.
    // A negative count adds two blank lines below the text for buttons.
    void ShowTextBoxAt(TextWindow& win, const BoxLines& lines, std::int16_t count, std::int8_t x, std::int8_t y);
    void ShowTextBox(TextWindow& win, const BoxLines& lines, std::int16_t count);

    // The IO module's start-up fills the ten button captions.
    void FillButtonCaptions();
    void SwapButtonCaptions(int i, int j);
    // The widths of a row of n + 1 buttons (slots 0..n-1 and slot 9), and of a set of slots.
    std::uint8_t ButtonWidth(int n) const;
    std::uint16_t ButtonRowWidth(int n) const;
    std::uint16_t ButtonSetWidth(std::initializer_list<int> slots) const;

    // A row of n + 1 buttons: code >= 10 on the last row of the output window with
    // n = code - 10, else on screen row 25 (the output window becomes the whole screen).
    void ChooseButton(int code);

    // lastButton 0: one button (slot 9); 1: two (slot 0, slot 9). An empty text shows
    // nothing.
    void MessageBox(std::string_view text, int lastButton);
    // true for Yes. order 2 puts No first and counts only a chosen Yes.
    bool AskYesNoAt(std::string_view text, int order, std::int8_t x, std::int8_t y);
    bool AskYesNo(std::string_view text, int order);
    bool ChooseYesNo(bool onBottomLine, int order);
    bool AskWithMemory(AskState& state);
    // Asks for the printer to be put on line and waits until it is ready; CancelFlag
    // when the user gave up.
    void WaitPrinterReady();

    std::array<ShortText, 10> ButtonCaptions{};
    std::int16_t ButtonChoice = 0;

private:
    void DrawButtonRow(int n, int row, int startColumn, const std::array<int, 10>& hotPositions);

    const ScreenToolkit& ui_;
    Tones& tones_;
};

// Breaks text into lines of at most width characters: at a CR, else after the last
// separator that fits (kept on the line), else after exactly width characters.
std::uint8_t WrapText(std::string_view text, std::uint8_t width, const CharSet& separators, BoxLines& lines);

}  // namespace qm
