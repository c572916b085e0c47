#include "console/background.h"

#include "files/textutils.h"

namespace qm {

Background::Background(Colors& colors, Windows& windows, Input& input)
    : colors_(colors), windows_(windows), input_(input) {
    SetTitle(false);
}

void Background::SetTitle(bool longVersion) {
    // Columns 57 on name the module the console talks to, "Quillmar.NLM", and the
    // line is padded with spaces to its 77 characters.
    TitleText = ShortText(longVersion ? "  QUILLMAR(tm) NLM Job Console v7.0101" : "  QUILLMAR(tm) NLM Job Console v7.01");
    TitleText = ShortText(PadText(TitleText, 56, true));
    TitleText.Append("Quillmar.NLM");
    TitleText = ShortText(PadText(TitleText, 77, true));
}

void Background::ShowBackground() {
    windows_.ClockOn = false;
    // One cell outside the screen on every side: the interior is the whole screen.
    windows_.SetWindowRect(0, 0, 81, 26, BackgroundWindow);
    const bool plain = colors_.MonochromeDisplay || colors_.BlackAndWhite;
    const std::uint8_t fg = plain ? 15 : colors_.Color(color::MainTextFg);
    const std::uint8_t bg = plain ? 0 : colors_.Color(color::MainTextBg);
    windows_.InitWindow(fg, bg, fg, bg, false, true, false, 2, BackgroundWindow);
    input_.HideCursor();
    windows_.OpenWindow(BackgroundWindow);
    windows_.ClearInterior(176, BackgroundWindow);
}

void Background::ShowTitleBar() {
    windows_.SetWindowRect(1, 1, 80, 3, TitleBarWindow);
    const std::uint8_t fg = colors_.Color(color::ListTextFg), bg = colors_.Color(color::MainTextBg);
    windows_.InitWindow(fg, bg, fg, bg, false, true, false, 0, TitleBarWindow);
    windows_.OpenWindow(TitleBarWindow);
    windows_.WriteAt(1, 1, TitleText, MakeAttr(TitleBarWindow.textFg, TitleBarWindow.textBg));
}

void Background::CloseTitleBar() {
    windows_.SelectWindow(TitleBarWindow);
    windows_.CloseWindow(TitleBarWindow);
}

void Background::CloseBackground() {
    windows_.SelectWindow(BackgroundWindow);
    windows_.CloseWindow(BackgroundWindow);
}

}  // namespace qm
