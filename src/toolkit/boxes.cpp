/*
 * Shows text boxes and button rows and turns the user's choice into ButtonChoice and the shared
 * CancelFlag. A question wraps its text, opens a box with room for buttons, lets ChooseButton run
 * the keyboard loop and closes the box. ChooseButton takes its captions from the front slots of
 * ButtonCaptions plus slot 9 as the last button, so callers swap the wanted captions into place
 * and restore them afterwards. FillButtonCaptions must have run before any row is shown. The last
 * button and cancelling are one and the same outcome, which the yes/no questions have to sort out
 * for themselves.
 */
#include "toolkit/boxes.h"

#include "platform/keycodes.h"
#include "wire/uppercase.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace qm {
namespace {

// The slot of the last button in a row, however few buttons stand before it.
constexpr int kLastSlot = 9;
constexpr std::uint8_t kButtonAttr = 0x70;
constexpr std::uint8_t kHotLetterRed = 0x04;
constexpr std::uint8_t kCurrentLeft = 0x10, kCurrentRight = 0x11;
// Questions and messages wrap into lines of 74 at spaces and hyphens; two lines are
// left for the buttons.
constexpr std::uint8_t kWrapWidth = 74;
// A BoxLines array holds 22 lines, so 20 of text leave indexes 20 and 21 free for the spacer and
// the button row.
constexpr std::uint8_t kMostTextLines = 20;


// A button row takes the current hot-key list away while it runs and puts it back.
class HotKeyListAway {
public:
    // Taking the list moves its ownership here, and the destructor gives it back however the
    // button row ends.
    explicit HotKeyListAway(HotKeyBar& bar) : bar_(bar), kept_(bar.TakeCurrentHotKeyList()) {}
    ~HotKeyListAway() { bar_.SetCurrentHotKeyList(std::move(kept_)); }
    HotKeyListAway(const HotKeyListAway&) = delete;
    HotKeyListAway& operator=(const HotKeyListAway&) = delete;

private:
    HotKeyBar& bar_;
    std::unique_ptr<HotKeyList> kept_;
};

}  // namespace

Boxes::Boxes(const ScreenToolkit& ui, Tones& tones)
    : ui_(ui), tones_(tones) {}

void Boxes::FillButtonCaptions() {
    // The position is the slot number the swaps refer to: Retry is 0, Yes 5, No 6 and Quit 9.
    static constexpr const char* kCaptions[10] = {"Retry", "Always", "Continue", "Skip", "Delete",
                                                  "Yes",   "No",     "OK",       "Cancel", "Quit"};
    for (std::size_t i = 0; i < ButtonCaptions.size(); ++i) ButtonCaptions[i] = ShortText(kCaptions[i]);
}

void Boxes::ShowTextBox(TextWindow& win, const BoxLines& lines, std::int16_t count) {
    ShowTextBoxAt(win, lines, count, 0, 0);
}

// Opens a box just large enough for the lines and writes them. A negative count means that many
// text lines plus two empty ones for buttons: -1 gives 3 lines. A positive x or y is the left or
// top edge itself, zero centres the box, and a negative value moves the centred box right or down
// by half its amount.
void Boxes::ShowTextBoxAt(TextWindow& win, const BoxLines& given, std::int16_t count, std::int8_t x, std::int8_t y) {
    BoxLines lines = given;
    int n = count;
    const bool forButtons = n < 0;
    if (forButtons) {
        n = 2 - n;
        // The array holds 22 lines; more cannot be shown.
        n = std::min(n, static_cast<int>(lines.size()));
        lines[static_cast<std::size_t>(n - 2)].Clear();
        lines[static_cast<std::size_t>(n - 1)].Clear();
    }
    n = std::min(n, static_cast<int>(lines.size()));

    std::size_t m = 0;
    // The longest line sets the width for the whole box; centring and padding below need it, so it
    // is found first.
    for (int i = 0; i < n; ++i) m = std::max(m, lines[static_cast<std::size_t>(i)].Length());
    for (int i = 0; i < n; ++i) {
        ShortText& line = lines[static_cast<std::size_t>(i)];
        if (line.Empty()) continue;
        if (line[0] == kCentredLine) {
            line.Erase(0);
            line = CenterText(line, static_cast<std::uint8_t>(m));
        } else if (line[0] == kPaddedLine) {
            line.Erase(0);
            line = ShortText(PadText(line, static_cast<std::uint8_t>(m), true));
        }
    }

    const int mi = static_cast<int>(m);
    // With a longest line of 20 and x = 0, left is 39 - 10 = 29 and right 29 + 20 + 3 = 52, which
    // leaves one blank on either side of the text within the frame. Three lines with y = 0 give
    // top 11 and bottom 15.
    int left = 39 + (x < 0 ? std::abs(x) / 2 : 0) - (mi + 1) / 2;
    // x and y are signed positions, not characters.
    if (x > 0) left = x;  // NOLINT(bugprone-signed-char-misuse)
    const int right = left + mi + 3;
    int top = 12 + (y < 0 ? std::abs(y) / 2 : 0) - n / 2;
    if (y > 0) top = y;  // NOLINT(bugprone-signed-char-misuse)
    const int bottom = top + n + 1;
    ui_.windows.SetWindowRect(left, top, right, bottom, win);
    ui_.windows.OpenWindow(win);

    for (int i = 0; i < n; ++i) {
        ShortText line = lines[static_cast<std::size_t>(i)];
        if (ui_.colors.RightToLeft) line = ShortText(PadText(line, static_cast<std::uint8_t>(m), false));
        ui_.windows.Write(" ");
        ui_.windows.Write(line);
        // There is no line end after the last line, so the cursor does not move past the bottom
        // row.
        if (i + 1 < n) ui_.windows.LineEnd();
    }
    if (forButtons) ui_.colors.SetColors(ui_.windows.HighlightColor(win), ui_.colors.KeepColor);
}

// A swap is its own inverse: callers repeat it to restore the captions, and undo several swaps in
// reverse order. Slots out of range are ignored.
void Boxes::SwapButtonCaptions(int i, int j) {
    if (i < 0 || j < 0 || i > kLastSlot || j > kLastSlot) return;
    std::swap(ButtonCaptions[static_cast<std::size_t>(i)], ButtonCaptions[static_cast<std::size_t>(j)]);
}

// Buttons in a row share one width: the longest caption among the first n slots and slot 9, plus
// 4. For Retry and Quit that is 5 + 4 = 9.
std::uint8_t Boxes::ButtonWidth(int n) const {
    std::size_t m = Trim(ButtonCaptions[kLastSlot]).Length();
    for (int i = 0; i < n && i < kLastSlot; ++i)
        m = std::max(m, Trim(ButtonCaptions[static_cast<std::size_t>(i)]).Length());
    return static_cast<std::uint8_t>(4 + m);
}

std::uint16_t Boxes::ButtonRowWidth(int n) const {
    // There are n + 1 buttons with two blanks between neighbours. With a width of 9 and n = 1 this
    // is (9 + 2) * 2 - 2 = 20.
    return static_cast<std::uint16_t>((ButtonWidth(n) + 2) * (n + 1) - 2);
}

// Gives the row width for captions that are not yet swapped into their row slots. Yes and No in
// slots 5 and 6 give (3 + 6) * 2 - 2 = 16, the same as ButtonRowWidth(1) once they stand in slots
// 0 and 9.
std::uint16_t Boxes::ButtonSetWidth(std::initializer_list<int> slots) const {
    std::size_t m = 0;
    int k = 0;
    for (int slot : slots) {
        if (slot < 0 || slot > kLastSlot) continue;
        m = std::max(m, Trim(ButtonCaptions[static_cast<std::size_t>(slot)]).Length());
        ++k;
    }
    return static_cast<std::uint16_t>((static_cast<int>(m) + 6) * k - 2);
}

// Draws the n + 1 buttons from startColumn on, blanks the rest of the row and marks the current
// button at both ends. ButtonChoice must lie between 0 and n, since the place of the marks is
// computed from it.
void Boxes::DrawButtonRow(int n, int row, int startColumn, const std::array<int, 10>& hotPositions) {
    const int w = ButtonWidth(n);
    const OutputWindow& out = ui_.windows.Output();
    TextPage& page = ui_.platform.page;
    auto setAttrAt = [&](int column, std::uint8_t attr) {
        // Columns are relative to the output window; cells outside it are skipped, so a row that
        // is too wide does not mark cells beyond the window.
        if (column >= 1 && column <= out.Width()) page.SetAttr(out.left + column - 1, out.top + row - 1, attr);
    };
    auto setCellAt = [&](int column, std::uint8_t ch) {
        if (column >= 1 && column <= out.Width()) page.Set(out.left + column - 1, out.top + row - 1, ch, kButtonAttr);
    };
    int column = startColumn;
    for (int i = 0; i <= n; ++i) {
        const int slot = i == n ? kLastSlot : i;
        const ShortText face = CenterText(ButtonCaptions[static_cast<std::size_t>(slot)], static_cast<std::uint8_t>(w));
        ui_.windows.WriteAt(column, row, face, kButtonAttr);
        if (ui_.colors.LanguageCode == 'E') {
            const std::size_t first = face.View().find_first_not_of(' ');
            if (first != std::string_view::npos) {
                // Hot positions count from 1 within the caption, so the blanks that centring put
                // in front are added. With two blanks and position 1 the coloured cell is 2 + 1 -
                // 1 = 2, counted from 0.
                const std::size_t cell = first + static_cast<std::size_t>(hotPositions[static_cast<std::size_t>(slot)]) - 1;
                if (cell < face.Length()) setAttrAt(column + static_cast<int>(cell), kButtonAttr | kHotLetterRed);
            }
        }
        column += w;
        if (i < n) {
            ui_.windows.WriteAt(column, row, "  ", ui_.colors.TextAttr);
            column += 2;
        }
    }
    for (; column <= out.Width(); ++column) ui_.windows.WriteAt(column, row, " ", ui_.colors.TextAttr);
    // One step is a button and its gap: with width 7, button 1 begins 9 columns after startColumn.
    const int current = startColumn + ButtonChoice * (w + 2);
    setCellAt(current, kCurrentLeft);
    setCellAt(current + w - 1, kCurrentRight);
    ui_.input.HideCursor();
}

void Boxes::ChooseButton(int code) {
    HotKeyListAway away(ui_.hotKeys);

    // A marker is deleted from the slot itself, so only the first row that meets it
    // honours it.
    std::array<int, 10> hotPositions{};
    for (std::size_t slot = 0; slot < ButtonCaptions.size(); ++slot) {
        ShortText& caption = ButtonCaptions[slot];
        const std::size_t mark = caption.View().find(kHotLetterMark);
        if (mark != std::string_view::npos) {
            caption.Erase(mark);
            // Once the marker is erased, its letter moves into the marker's place: a marker at
            // index 2 gives position 3, counted from 1.
            hotPositions[slot] = static_cast<int>(mark) + 1;
        } else {
            hotPositions[slot] = 1;
        }
    }
    ButtonChoice = 0;

    int n, row, startColumn;
    if (code >= 10) {
        n = std::min(code - 10, kLastSlot);
        const OutputWindow& out = ui_.windows.Output();
        row = out.Height();
        // Centres the row: 20 columns in a window of 30 start at 10 / 2 + 1 = 6. A row wider than
        // the window starts at column 1.
        startColumn = std::max(1, (out.Width() - ButtonRowWidth(n)) / 2 + 1);
    } else {
        n = std::clamp(code, 0, kLastSlot);
        ui_.windows.SetOutputWindow(1, 1, 80, 25);
        ui_.colors.SetColors(ui_.colors.Color(color::MainTextFg), ui_.colors.Color(color::BarBg));
        row = 25;
        startColumn = 1;
    }

    auto hotLetter = [&](int button) -> int {
        const int slot = button == n ? kLastSlot : button;
        const Text caption = Trim(ButtonCaptions[static_cast<std::size_t>(slot)]);
        const std::size_t at = static_cast<std::size_t>(hotPositions[static_cast<std::size_t>(slot)]) - 1;
        // No key code equals -1, so a position past the end of the caption matches nothing.
        return at < caption.Length() ? UpperAscii(caption.Byte(at)) : -1;
    };

    bool matched = false;
    do {
        DrawButtonRow(n, row, startColumn, hotPositions);
        ui_.input.GetKey();
        ui_.shared.LastKey = UpperAscii(ui_.shared.LastKey);
        const std::uint8_t key = ui_.shared.LastKey;
        const bool extended = ui_.shared.LastKeyExtended;
        if (extended && key == key::Left) {
            --ButtonChoice;
        } else if (extended && key == key::Right) {
            ++ButtonChoice;
        } else if (extended && key == key::Home) {
            ButtonChoice = 0;
        } else if (extended && key == key::End) {
            ButtonChoice = static_cast<std::int16_t>(n);
        } else if (!extended && (key == key::Space || key == key::Tab)) {
            ++ButtonChoice;
        } else {
            // The search goes round the row and ends on the current button at the latest.
            const int start = ButtonChoice;
            do {
                ++ButtonChoice;
                if (ButtonChoice > n) ButtonChoice = 0;
                if (hotLetter(ButtonChoice) == key) {
                    matched = true;
                    // A hot letter counts as pressing Enter; ChooseYesNo later tells a real choice
                    // from Esc by this.
                    ui_.shared.LastKey = key::Enter;
                }
            } while (!matched && !ui_.shared.CancelFlag && ButtonChoice != start);
        }
        // The choice wraps before the next drawing: Left on the first button gives -1 and so the
        // last one, Right on the last goes to the first.
        if (ButtonChoice < 0) ButtonChoice = static_cast<std::int16_t>(n);
        if (ButtonChoice > n) ButtonChoice = 0;
    } while (!matched && !ui_.shared.CancelFlag && ui_.shared.LastKey != key::Enter);

    // Esc counts as the last button, and the last button as cancelling.
    if (ButtonChoice == n) ui_.shared.CancelFlag = true;
    if (ui_.shared.CancelFlag) ButtonChoice = static_cast<std::int16_t>(n);
    ui_.hotKeys.ShowHotKeys("");
}

void Boxes::MessageBox(std::string_view text, int lastButton) {
    const Text trimmed = Trim(text);
    // An empty text shows nothing and leaves CancelFlag and ButtonChoice as they were.
    if (trimmed.Empty()) return;
    BoxLines lines{};
    const int k = std::min<int>(WrapText(trimmed, kWrapWidth, Chars(" -"), lines), kMostTextLines);
    // A blank line as wide as the buttons makes the box fit them even when the text is shorter.
    // The empty line after it is the last row, where ChooseButton draws.
    lines[static_cast<std::size_t>(k)] = ShortText(Replicate(' ', static_cast<std::int16_t>(ButtonRowWidth(lastButton))));
    lines[static_cast<std::size_t>(k) + 1].Clear();
    ShowTextBox(ui_.windows.ErrorWindow, lines, static_cast<std::int16_t>(k + 2));
    tones_.Beep();
    ui_.colors.SetColors(ui_.windows.HighlightColor(ui_.windows.ErrorWindow), ui_.colors.KeepColor);
    ChooseButton(lastButton + 10);
    ui_.windows.CloseWindow(ui_.windows.ErrorWindow);
}

bool Boxes::AskYesNoAt(std::string_view text, int order, std::int8_t x, std::int8_t y) {
    const Text trimmed = Trim(text);
    if (trimmed.Empty()) return false;
    BoxLines lines{};
    const int k = std::min<int>(WrapText(trimmed, kWrapWidth, Chars(" -"), lines), kMostTextLines);
    // Yes and No are still in slots 5 and 6 here, so the width is taken from those slots.
    // "Delete?" has 7 characters, and this line widens the box to 16.
    lines[static_cast<std::size_t>(k)] = ShortText(Replicate(' ', static_cast<std::int16_t>(ButtonSetWidth({5, 6}))));
    lines[static_cast<std::size_t>(k) + 1].Clear();
    ShowTextBoxAt(ui_.windows.QuestionWindow, lines, static_cast<std::int16_t>(k + 2), x, y);
    ui_.colors.SetColors(ui_.windows.HighlightColor(ui_.windows.QuestionWindow), ui_.colors.KeepColor);
    ui_.hotKeys.ShowHotKeys("");
    // ChooseButton draws in the current output window, so the box has to stay open until it
    // returns.
    const bool result = ChooseYesNo(false, order);
    ui_.windows.CloseWindowShrinking(ui_.windows.QuestionWindow);
    return result;
}

bool Boxes::AskYesNo(std::string_view text, int order) { return AskYesNoAt(text, order, 0, 0); }

// Puts Yes in slot 0 and No in slot 9 for a row of two buttons; order 2 exchanges them, so that No
// comes first and is the initial choice. The swaps are undone in reverse order, otherwise the
// captions would end up in the wrong slots.
bool Boxes::ChooseYesNo(bool onBottomLine, int order) {
    SwapButtonCaptions(0, 5);
    SwapButtonCaptions(9, 6);
    if (order == 2) SwapButtonCaptions(0, 9);
    ChooseButton(onBottomLine ? 1 : 11);
    if (order == 2) SwapButtonCaptions(0, 9);
    SwapButtonCaptions(9, 6);
    SwapButtonCaptions(0, 5);
    // With No first, only Yes really chosen answers Yes.
    if (order == 2) ui_.shared.CancelFlag = !(ButtonChoice == 1 && ui_.shared.LastKey == key::Enter);
    return !ui_.shared.CancelFlag;
}

// Asks a question whose answer can be kept in the state. Once ask is false, the remembered answer
// is returned without a box. CancelFlag is cleared on both paths, so the caller learns the answer
// from the result alone.
bool Boxes::AskWithMemory(AskState& state) {
    if (!state.ask) {
        ui_.shared.CancelFlag = false;
        return state.remembered;
    }
    ShowTextBoxAt(ui_.windows.QuestionWindow, state.lines, state.lineCount, static_cast<std::int8_t>(state.column),
                  static_cast<std::int8_t>(state.row));
    // A copy is kept because "Never" overwrites slot 9, which swapping back could not restore.
    const std::array<ShortText, 10> kept = ButtonCaptions;
    // The three swaps bring Yes to slot 0, Always to slot 2 and No to slot 1, in that order:
    // Always has to leave slot 1 before No moves in.
    SwapButtonCaptions(0, 5);
    SwapButtonCaptions(2, 1);
    SwapButtonCaptions(1, 6);
    ButtonCaptions[kLastSlot] = ShortText("Never");
    // Yes, No, Always, Never; or Yes and No alone.
    if (state.offerAlways) {
        ChooseButton(3);
    } else {
        // Moves No to slot 9, so that the row of two shows Yes and No, and choice 1 means No in
        // both forms.
        SwapButtonCaptions(1, 9);
        ChooseButton(1);
    }
    ButtonCaptions = kept;
    ui_.windows.CloseWindow(ui_.windows.QuestionWindow);
    // ChooseButton turns Esc into the last button, which may be Never. Setting 1 makes it a plain
    // No that is not remembered.
    if (ui_.shared.LastKey == key::Esc) ButtonChoice = 1;
    if (ButtonChoice == 2 || ButtonChoice == 3) {
        state.ask = false;
        state.remembered = ButtonChoice == 2;
    }
    const bool result = ButtonChoice == 0 || ButtonChoice == 2;
    ui_.shared.CancelFlag = false;
    return result;
}

void Boxes::WaitPrinterReady() {
    BoxLines lines{};
    lines[0] = ShortText("Set your printer On Line !");
    ShowTextBoxAt(ui_.windows.QuestionWindow, lines, -1, 0, 0);
    // Puts Continue before Quit for this question. It is swapped back before the loop, so the
    // message there offers Retry and Quit.
    SwapButtonCaptions(0, 2);
    ChooseButton(11);
    SwapButtonCaptions(0, 2);
    ui_.windows.CloseWindowShrinking(ui_.windows.QuestionWindow);
    // Quit in either box sets CancelFlag and ends the wait; Retry reads the status again.
    while (!ui_.shared.CancelFlag) {
        std::uint8_t status = ui_.platform.printer.Status();
        // A ready printer is asked once more, and the second answer counts.
        if (PrinterIsReady(status)) status = ui_.platform.printer.Status();
        if (PrinterIsReady(status)) break;
        MessageBox("Printer not ready !", 1);
    }
}

// Breaks the text into lines of at most width characters and returns their number. Only the first
// 255 characters are used, and what does not fit the array is dropped.
std::uint8_t WrapText(std::string_view text, std::uint8_t width, const CharSet& separators, BoxLines& lines) {
    std::string_view rest = text.substr(0, std::min<std::size_t>(text.size(), 255));
    // A width of 0 would place nothing and never end.
    const std::size_t w = std::max<std::size_t>(width, 1);
    std::size_t count = 0;
    while (!rest.empty() && count < lines.size()) {
        std::string_view line;
        // Looking one character beyond the width lets a carriage return right after a full line
        // end that line, instead of producing an empty one next.
        const std::size_t cr = rest.substr(0, w + 1).find('\r');
        if (cr != std::string_view::npos) {
            line = rest.substr(0, cr);
            rest.remove_prefix(cr + 1);
        } else if (rest.size() <= w) {
            line = rest;
            rest = {};
        } else {
            std::size_t end = w;
            // Looks backwards for the last separator that fits and keeps it on the line: with
            // width 10, "hello big world" becomes "hello big " and "world". Without a separator
            // the line is cut at the full width.
            for (std::size_t i = w; i > 0; --i)
                if (separators.test(static_cast<std::uint8_t>(rest[i - 1]))) {
                    end = i;
                    break;
                }
            line = rest.substr(0, end);
            rest.remove_prefix(end);
        }
        lines[count++] = ShortText(line);
    }
    return static_cast<std::uint8_t>(count);
}

}  // namespace qm
