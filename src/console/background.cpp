#include "console/background.h"

#include "files/textutils.h"

namespace qm {

Background::Background(const ScreenToolkit& ui) : ui_(ui) {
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
    ui_.windows.ClockOn = false;
    // One cell outside the screen on every side: the interior is the whole screen.
    ui_.windows.SetWindowRect(0, 0, 81, 26, BackgroundWindow);
    const bool plain = ui_.colors.MonochromeDisplay || ui_.colors.BlackAndWhite;
    const std::uint8_t fg = plain ? 15 : ui_.colors.Color(color::MainTextFg);
    const std::uint8_t bg = plain ? 0 : ui_.colors.Color(color::MainTextBg);
    ui_.windows.InitWindow(fg, bg, fg, bg, false, true, false, 2, BackgroundWindow);
    ui_.input.HideCursor();
    ui_.windows.OpenWindow(BackgroundWindow);
    ui_.windows.ClearInterior(176, BackgroundWindow);
}

void Background::ShowTitleBar() {
    ui_.windows.SetWindowRect(1, 1, 80, 3, TitleBarWindow);
    const std::uint8_t fg = ui_.colors.Color(color::ListTextFg), bg = ui_.colors.Color(color::MainTextBg);
    ui_.windows.InitWindow(fg, bg, fg, bg, false, true, false, 0, TitleBarWindow);
    ui_.windows.OpenWindow(TitleBarWindow);
    ui_.windows.WriteAt(1, 1, TitleText, MakeAttr(TitleBarWindow.textFg, TitleBarWindow.textBg));
}

void Background::CloseTitleBar() {
    ui_.windows.SelectWindow(TitleBarWindow);
    ui_.windows.CloseWindow(TitleBarWindow);
}

void Background::CloseBackground() {
    ui_.windows.SelectWindow(BackgroundWindow);
    ui_.windows.CloseWindow(BackgroundWindow);
}

}  // namespace qm
