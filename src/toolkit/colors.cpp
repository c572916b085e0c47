/*
 * Keeps the colour table, the current attribute and the display switches that the rest of the
 * toolkit draws by. Startup runs the steps in a fixed order: a built-in colour set, the settings
 * block read from disk, the block's values applied over that set, then the command line. Later
 * steps rely on fields left by earlier ones, such as the defaults that the switch scan merges in.
 * Pause stands apart and paces animation by presenting the page before it sleeps.
 */
#include "toolkit/colors.h"

#include <utility>

#include "wire/uppercase.h"

namespace qm {
namespace {

constexpr std::array<std::uint8_t, color::kEntries> kMonochromeSet{
    0, 7, 0, 7, 7, 0, 0, 9, 7, 15, 0, 7, 7, 0, 0, 7, 15, 15, 0, 15, 7, 0, 7, 0, 7, 15, 0, 0, 0};
constexpr std::array<std::uint8_t, color::kEntries> kColorSet{
    15, 1, 14, 2, 15, 3, 1, 14, 15, 11, 15, 3, 11, 5, 5, 14, 14, 14, 4, 14, 15, 6, 0, 2, 15, 14, 1, 12, 0};

}  // namespace

Colors::Colors(Platform& platform, StartupTrace& trace, std::string installDirectory)
    : platform_(platform), trace_(trace), installDirectory_(std::move(installDirectory)) {}

// Changes the two halves of TextAttr independently. From 07h, fg 14 and bg 1 give 0Eh and then
// 1Eh. The mask 8Fh keeps bit 7, so a blink bit already set survives a change of background.
void Colors::SetColors(std::uint8_t fg, std::uint8_t bg) {
    if (fg != KeepColor) TextAttr = static_cast<std::uint8_t>((TextAttr & 0xF0) | (fg & 0x0F));
    if (bg != KeepColor) TextAttr = static_cast<std::uint8_t>((TextAttr & 0x8F) | ((bg & 7) << 4));
}

// Overwrites the whole table, so colours taken from the settings block are lost and have to be
// applied after this call.
void Colors::ChooseColorSet() {
    KeepColor = 255;
    const bool monochrome = videoModeMonochrome_ || BlackAndWhite;
    ColorTable = monochrome ? kMonochromeSet : kColorSet;
    // The error mark is the main text inverted on a monochrome screen and light red on
    // the main background in colour, taken from the set just chosen.
    ColorTable[color::MarkFg] = monochrome ? ColorTable[color::MainTextBg] : 12;
    // With the sets above, the mark comes out as 0 on 7 in monochrome and 12 on 1 in colour.
    ColorTable[color::MarkBg] = monochrome ? ColorTable[color::MainTextFg] : ColorTable[color::MainTextBg];
}

// The division drops the remainder: with FastDelays a pause of 10 becomes 2 ms, and one below 4
// becomes 0.
void Colors::Pause(std::uint16_t ms) {
    platform_.display.Present(platform_.page);
    platform_.clock.Pause(FastDelays ? ms / 4 : ms);
}

// Block is cleared first, so a file that cannot be opened leaves an empty block instead of values
// from an earlier read.
void Colors::ReadInstallBlock() {
    Block = InstallBlock{};
    std::string path = installDirectory_;
    if (!path.empty() && path.back() != '\\') path.push_back('\\');
    path += kInstallFileName;
    DosFiles& files = platform_.files;
    DosHandle handle = 0;
    if (files.Open(path, DosAccess::ReadCompatibility, handle) != 0) return;
    std::string data(InstallBlock::kSize, '\0');
    std::size_t length = 0;
    // A read may deliver less than was asked for, so the loop goes on until the block is full, a
    // read fails or the file ends.
    while (length < data.size()) {
        std::uint16_t done = 0;
        const auto ask = static_cast<std::uint16_t>(data.size() - length);
        if (files.Read(handle, data.data() + length, ask, done) != 0 || done == 0) break;
        length += done;
    }
    files.Close(handle);
    data.resize(length);
    // A short file counts as a block of zeros.
    Block = InstallBlock::FromBytes(data);
}

// Must run after ReadInstallBlock and before ScanDisplaySwitches, which uses the defaults stored
// here. An unknown language letter falls back to 'E'.
void Colors::ApplyInstallBlock() {
    if (!videoModeMonochrome_ && Block.HasColors()) {
        for (std::size_t i = 0; i < InstallBlock::kColorCount; ++i) ColorTable[i] = Block.Color(i + 1);
    }
    const char letter = Block.Language();
    LanguageCode = InstallBlock::IsLanguageLetter(letter) ? letter : 'E';
    RightToLeft = LanguageCode == 'A' || LanguageCode == 'H';
    allowQuietSharing_ = (Block.OptionBits() & InstallBlock::kAllowQuietSharing) != 0;
    FastDelays = Block.FastDelays();
    // The default switches count only when the block declares them valid; otherwise both defaults
    // are off.
    const bool checked = Block.DefaultSwitchesValid();
    defaultBlackAndWhite_ = checked && (Block.DefaultSwitches() & InstallBlock::kBlackAndWhite) != 0;
    defaultNoSound_ = checked && (Block.DefaultSwitches() & InstallBlock::kNoWindowSound) != 0;
}

void Colors::ScanDisplaySwitches(const std::vector<std::string>& arguments) {
    // The arguments joined without spaces in a zero-filled buffer of 255, upper-cased;
    // text[i] is the 1-based position i, and the bytes past the text stay 0.
    std::array<std::uint8_t, 260> text{};
    std::size_t length = 0;
    for (const std::string& argument : arguments)
        for (char c : argument) {
            if (length == 255) break;
            text[++length] = UpperAscii(static_cast<std::uint8_t>(c));
        }
    // A switch must be followed by the end of the text, a blank or a slash. "/w" and "/s" join to
    // "/W/S" and both match, while "/WS" matches neither. With i at most 254 and two letters, the
    // furthest index is 257, within the 260 bytes.
    auto ends = [&](std::size_t i) { return text[i] == 0 || text[i] == ' ' || text[i] == '/'; };
    auto present = [&](std::string_view letters) {
        for (std::size_t i = 1; i < length; ++i) {
            if (text[i] != '/') continue;
            bool match = true;
            for (std::size_t k = 0; k < letters.size(); ++k)
                if (text[i + 1 + k] != static_cast<std::uint8_t>(letters[k])) match = false;
            if (match && ends(i + 1 + letters.size())) return true;
        }
        return false;
    };
    // The command line can turn these two on but cannot turn off a default from the block.
    BlackAndWhite = present("W") || defaultBlackAndWhite_;
    NoWindowSound = present("S") || defaultNoSound_;
    UseScreenFont = present("HF");
    NoWindowAnimation = present("XP");
    QuietSharingErrors = allowQuietSharing_ && present("L0");
}

void Colors::Startup() {
    trace_.Begin("COLORS");
    ChooseColorSet();
    ReadInstallBlock();
    ApplyInstallBlock();
    ScanDisplaySwitches(platform_.environment.Arguments());
    // BlackAndWhite is known only after the scan, so the set is chosen a second time; this also
    // discards the block's colours.
    if (BlackAndWhite) ChooseColorSet();
    // The screen font is recognised; a terminal shows its own font, so loading it
    // changes nothing visible.
    trace_.Done();
}

}  // namespace qm
