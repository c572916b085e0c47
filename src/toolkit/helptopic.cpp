#include "toolkit/helptopic.h"

#include <algorithm>
#include <array>

namespace qm {

std::vector<ShortText> HelpTopicLines(const HelpFileRead& read, std::uint16_t topic) {
    std::vector<ShortText> lines;
    const std::uint16_t word = ReadHelpIndexWord(read, topic);
    if (word == 0) return lines;

    // A short read leaves zeros behind the text, and the end of the buffer ends it too, so
    // a text without its 00h never runs past what was read.
    std::array<std::uint8_t, kHelpTextMaxBytes> text{};
    read(16u * word, text.data(), text.size());

    std::size_t at = 0;
    while (at < text.size() && text[at] != kHelpTextEnd && lines.size() < kHelpBoxMaxLines) {
        ShortText line(" ");
        while (at < text.size() && text[at] != kHelpLineEnd && text[at] != kHelpTextEnd) {
            line.Append(static_cast<char>(text[at]));  // cut at 80 characters
            ++at;
        }
        if (at < text.size() && text[at] == kHelpLineEnd) ++at;
        lines.push_back(line);
    }

    std::size_t longest = 0;
    for (const auto& line : lines) longest = std::max(longest, line.Length());
    for (auto& line : lines)
        while (line.Length() < longest) line.Append(' ');
    return lines;
}

std::vector<ShortText> HelpTopicLines(const std::vector<std::uint8_t>& file, std::uint16_t topic) {
    return HelpTopicLines(HelpBytesReader(file), topic);
}

}  // namespace qm
