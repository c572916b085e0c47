#pragma once
// COLORS: the colour table by role, attributes, the display switches, the language
// letter and the millisecond pause that paces every animation and sound.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "files/startuptrace.h"
#include "platform/platform.h"
#include "wire/installblock.h"

namespace qm {

// The 29 entries of the colour table, in the order of the install block's colour bytes.
namespace color {
enum Entry : std::size_t {
    MainFrameFg, MainFrameBg, SpareColor3, SpareColor4, TitleFg, TitleBg, MainTextBg, SpareColor8,
    MainTextFg, ValueFg, EditFg, EditBg, ListFrameFg, ListFrameBg, ListTextBg, ListTextFg,
    ErrorFrameFg, HelpHeadingFg, ErrorBg, QuestionFrameFg, QuestionTextFg, QuestionBg, HelpFrameFg,
    HelpBg, HelpTextFg, AccentFg, BarBg, MarkFg, MarkBg,
};
inline constexpr std::size_t kEntries = 29;
}  // namespace color

// (bg and 7) x 16 + (fg and 15): never the blink bit.
constexpr std::uint8_t MakeAttr(std::uint8_t fg, std::uint8_t bg) {
    return static_cast<std::uint8_t>((bg & 7) * 16 + (fg & 15));
}

class Colors {
public:
    // installDirectory: the program directory in DOS form (C:\QM), which holds
    // QMCONSOL.SET, the settings block; it is read through the DOS files.
    Colors(Platform& platform, StartupTrace& trace, std::string installDirectory);

    // What stands for the BIOS video mode 7: a terminal without colours (or NO_COLOR).
    void SetVideoModeMonochrome(bool monochrome) { videoModeMonochrome_ = monochrome; }
    bool VideoModeMonochrome() const { return videoModeMonochrome_; }

    void Startup();
    void ChooseColorSet();
    void ReadInstallBlock();
    void ApplyInstallBlock();
    void ScanDisplaySwitches(const std::vector<std::string>& arguments);

    // The current output attribute of cursor-based output lives here, in one place;
    // the windows module writes with it. KeepColor leaves a half unchanged.
    void SetColors(std::uint8_t fg, std::uint8_t bg);
    std::uint8_t TextAttr = 0x07;

    // Presents the page (every animation step is seen), then sleeps ms, or ms div 4
    // with FastDelays.
    void Pause(std::uint16_t ms);

    std::uint8_t Color(color::Entry e) const { return ColorTable[e]; }
    std::uint8_t Attr(color::Entry fg, color::Entry bg) const { return MakeAttr(ColorTable[fg], ColorTable[bg]); }

    std::array<std::uint8_t, color::kEntries> ColorTable{};
    std::uint8_t KeepColor = 255;
    char LanguageCode = 'E';
    bool RightToLeft = false;

    bool MonochromeDisplay = false;
    bool BlackAndWhite = false;
    bool NoWindowSound = false;
    bool UseScreenFont = false;
    bool NoWindowAnimation = false;
    bool QuietSharingErrors = false;
    bool FastDelays = false;

    InstallBlock Block;
    static constexpr const char* kInstallFileName = "QMCONSOL.SET";

private:
    Platform& platform_;
    StartupTrace& trace_;
    std::string installDirectory_;
    bool videoModeMonochrome_ = false;
    // Taken from the block for the switch scan.
    bool allowQuietSharing_ = false;
    bool defaultBlackAndWhite_ = false;
    bool defaultNoSound_ = false;
};

}  // namespace qm
