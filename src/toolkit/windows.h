#pragma once
// DIRECT: framed, titled, shadowed windows drawn straight into the text page, each
// saving the whole screen when it opens; cursor-based output in the output window;
// scroll bars, the clock display and the five standard windows.
#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "files/startuptrace.h"
#include "files/tones.h"
#include "platform/platform.h"
#include "toolkit/calendar.h"
#include "toolkit/colors.h"
#include "wire/ptext.h"

namespace qm {

// The screen as a window found it: the output window and its cursor, the attribute
// and the whole text page.
struct ScreenSave {
    std::uint8_t cursorX = 1, cursorY = 1;  // relative to the output window
    std::uint8_t left = 1, right = 80, top = 1, bottom = 25;
    std::uint8_t attr = 0x07;
    std::array<std::uint8_t, TextPage::kBytes> page{};
};

struct TextWindow {
    std::uint8_t left = 1, right = 80, top = 1, bottom = 25;
    std::uint8_t cursorX = 1, cursorY = 1;
    std::uint8_t textFg = 7, textBg = 0, frameFg = 7, frameBg = 0;
    bool shadow = false;
    bool animate = false;
    bool sound = false;
    std::int8_t frameStyle = 0;  // 0 single line, 1 double line, 2 blank border
    std::unique_ptr<ScreenSave> saveArea;
    ShortText title;
    ShortText footer;
    std::uint8_t barColumn = 0, thumbFirst = 0, thumbLast = 0;
};

// Code page 437 frame characters by kind, for styles 0, 1 and 2.
struct FrameChars {
    std::uint8_t side, horizontal, topLeft, topRight, bottomLeft, bottomRight, titleLeft, titleRight;
    static const FrameChars& ForStyle(int style);
};

// The rectangle that cursor-based output writes into, in 1-based screen cells.
struct OutputWindow {
    int left = 1, top = 1, right = 80, bottom = 25;
    int Width() const { return right - left + 1; }
    int Height() const { return bottom - top + 1; }
};

class Windows {
public:
    Windows(Platform& platform, Colors& colors, Calendar& calendar, Tones& tones, StartupTrace& trace);

    void Startup();

    // Window records.
    void SetWindowRect(int left, int top, int right, int bottom, TextWindow& win);
    void SetWindowColors(std::uint8_t textFg, std::uint8_t textBg, std::uint8_t frameFg, std::uint8_t frameBg,
                         TextWindow& win);
    void InitWindow(std::uint8_t textFg, std::uint8_t textBg, std::uint8_t frameFg, std::uint8_t frameBg,
                    bool shadow, bool animate, bool sound, std::int8_t frameStyle, TextWindow& win);
    void OpenWindow(TextWindow& win);
    void CloseWindow(TextWindow& win);
    void CloseWindowShrinking(TextWindow& win);
    void SelectWindow(TextWindow& win);
    void SelectWindowBelowHeading(TextWindow& win);
    void ClearInterior(std::uint8_t ch, TextWindow& win);
    void SetWindowTitle(std::string_view title, TextWindow& win);
    void SetWindowFooter(std::string_view text, TextWindow& win);
    void DrawFrame(int left, int right, int top, int bottom, int style, std::uint8_t attr);
    void DrawScrollBar(std::uint8_t pageSize, std::int32_t count, std::int32_t position, TextWindow& win);
    void EraseScrollBar(TextWindow& win);
    std::uint8_t HighlightColor(const TextWindow& win) const;

    // Direct drawing.
    void WriteAt(int col, int row, std::string_view text, std::uint8_t attr);
    void FillWindowArea(std::uint8_t fg, std::uint8_t bg);
    void PlaceCursor(int col, int row);
    void SaveScreen(ScreenSave& save);
    void RestoreScreen(const ScreenSave& save);
    void ShowClock();
    [[noreturn]] void OutOfMemoryHalt();

    // Cursor-based output in the output window, with the current attribute of Colors.
    void SetOutputWindow(int left, int top, int right, int bottom);
    const OutputWindow& Output() const { return output_; }
    int WhereX() const;
    int WhereY() const;
    void GotoXY(int x, int y);
    void Write(std::string_view text);
    void LineEnd();
    void ClearToLineEnd();

    // Module settings.
    std::uint16_t PauseStep = 10;
    std::uint16_t SoundPause = 20;
    bool ClockOn = true;
    int ClockRow = 1, DateColumn = 3, TimeColumn = 67;
    bool ShadowOn = true;
    std::int8_t CurrentFrameStyle = 1;
    bool WindowSound = true;
    bool WindowAnimation = true;

    TextWindow MainWindow, ListWindow, ErrorWindow, QuestionWindow, HelpWindow;

private:
    void FrameStep(TextWindow& win, int l, int t, int r, int b);
    void RestoreCell(const ScreenSave& save, int col, int row);
    void PutChar(std::uint8_t ch);
    void NextLine();
    void ScrollUp();
    void WriteTitleLine(std::string_view text, ShortText& stored, int row, TextWindow& win);

    Platform& platform_;
    Colors& colors_;
    Calendar& calendar_;
    Tones& tones_;
    StartupTrace& trace_;
    OutputWindow output_;
};

}  // namespace qm
