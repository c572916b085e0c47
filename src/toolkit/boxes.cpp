#include "toolkit/boxes.h"

#include <algorithm>
#include <cstdlib>

namespace qm {

Boxes::Boxes(Colors& colors, Windows& windows) : colors_(colors), windows_(windows) {}

void Boxes::FillButtonCaptions() {
    static constexpr const char* kCaptions[10] = {"Retry", "Always", "Continue", "Skip", "Delete",
                                                  "Yes",   "No",     "OK",       "Cancel", "Quit"};
    for (std::size_t i = 0; i < ButtonCaptions.size(); ++i) ButtonCaptions[i] = ShortText(kCaptions[i]);
}

void Boxes::ShowTextBox(TextWindow& win, const BoxLines& lines, std::int16_t count) {
    ShowTextBoxAt(win, lines, count, 0, 0);
}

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
    int left = 39 + (x < 0 ? std::abs(x) / 2 : 0) - (mi + 1) / 2;
    if (x > 0) left = x;
    const int right = left + mi + 3;
    int top = 12 + (y < 0 ? std::abs(y) / 2 : 0) - n / 2;
    if (y > 0) top = y;
    const int bottom = top + n + 1;
    windows_.SetWindowRect(left, top, right, bottom, win);
    windows_.OpenWindow(win);

    for (int i = 0; i < n; ++i) {
        ShortText line = lines[static_cast<std::size_t>(i)];
        if (colors_.RightToLeft) line = ShortText(PadText(line, static_cast<std::uint8_t>(m), false));
        windows_.Write(" ");
        windows_.Write(line);
        if (i + 1 < n) windows_.LineEnd();
    }
    if (forButtons) colors_.SetColors(windows_.HighlightColor(win), colors_.KeepColor);
}

std::uint8_t WrapText(std::string_view text, std::uint8_t width, const CharSet& separators, BoxLines& lines) {
    std::string_view rest = text.substr(0, std::min<std::size_t>(text.size(), 255));
    // A width of 0 would place nothing and never end.
    const std::size_t w = std::max<std::size_t>(width, 1);
    std::size_t count = 0;
    while (!rest.empty() && count < lines.size()) {
        std::string_view line;
        const std::size_t cr = rest.substr(0, w + 1).find('\r');
        if (cr != std::string_view::npos) {
            line = rest.substr(0, cr);
            rest.remove_prefix(cr + 1);
        } else if (rest.size() <= w) {
            line = rest;
            rest = {};
        } else {
            std::size_t end = w;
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
