#include "toolkit/helpviewer.h"

#include <algorithm>

#include "platform/keycodes.h"
#include "toolkit/helptopic.h"

namespace qm {
namespace {

struct HelpTitleEntry {
    char language;
    const char* title;
};
// Code page bytes: Hebrew (862), Russian (866), Hungarian (852).
constexpr HelpTitleEntry kHelpTitles[] = {
    {'H', " \x84\x98\x86\x92 "},
    {'G', " Hilfe "},
    {'F', " Aide "},
    {'S', " Ayuda "},
    {'I', " Aiuto "},
    {'R', " \x91\xAF\xE0\xA0\xA2\xAA\xA0 "},
    {'U', " S\x97g\xA2 "},
};

constexpr std::size_t kWidestLine = 76;
constexpr std::string_view kWaitingBar{"Press any key...\0", 17};

}  // namespace

void HelpViewer::TranslateHelpTitle() {
    HelpTitle = " Help ";
    for (const auto& entry : kHelpTitles)
        if (entry.language == ui_.colors.LanguageCode) HelpTitle = entry.title;
}

void HelpViewer::ShowHelp(std::uint16_t topic, const PathText& helpFile, bool highlightHeading) {
    if (ui_.shared.LastKey != key::F1) return;
    const PathText name = ProgramDirFile(paths_, helpFile);
    if (!files_.FileExists(name, Codes({2, 3}))) return;

    DataFile f;
    files_.OpenFile(f, name, OpenMode::ReadOnly);
    if (ui_.shared.IoError != 0) return;
    // Reads at an offset through the file services; what a failed read did not deliver stays zero.
    const HelpFileRead read = [&](std::uint32_t offset, std::uint8_t* into, std::size_t count) -> std::size_t {
        if (ui_.shared.IoError != 0) return 0;
        std::uint32_t position = 0;
        if (dos_.Seek(f.handle, static_cast<std::int32_t>(offset), SeekOrigin::Start, position) != 0) return 0;
        files_.ReadBlock(f, into, static_cast<std::int32_t>(count));
        return ui_.shared.IoError == 0 ? files_.BytesRead : 0;
    };
    const std::vector<ShortText> topicLines = HelpTopicLines(read, topic);
    files_.CloseFile(f);
    if (topicLines.empty()) return;

    BoxLines lines{};
    const std::size_t count = std::min(topicLines.size(), kHelpBoxMaxLines);
    std::copy_n(topicLines.begin(), count, lines.begin());
    // A box of frame, margin, line, margin and frame must stand on the 80 columns: a line
    // of 80 would put its left frame off the screen.
    for (std::size_t i = 0; i < count; ++i) lines[i].SetLength(std::min<std::size_t>(lines[i].Length(), kWidestLine));
    TextWindow& win = ui_.windows.HelpWindow;
    boxes_.ShowTextBoxAt(win, lines, static_cast<std::int16_t>(count), 0, -3);
    ui_.windows.SetWindowTitle(HelpTitle, win);
    if (highlightHeading) {
        std::string heading = lines[0].Str();
        heading.push_back('\0');  // at screen positions
        ui_.windows.WriteAt(win.left + 2, win.top + 1, heading, ui_.colors.Attr(color::HelpHeadingFg, color::HelpBg));
        ui_.colors.SetColors(ui_.colors.Color(color::HelpTextFg), ui_.colors.KeepColor);
    }
    ui_.input.HideCursor();
    ui_.hotKeys.ShowHotKeys(kWaitingBar);
    ui_.shared.CancelFlag = false;
    ui_.windows.CloseWindowShrinking(win);
    ui_.windows.ShowClock();
}

}  // namespace qm
