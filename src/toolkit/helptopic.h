#pragma once
// The lines that the help viewer shows for a topic of the help file: the topic's text
// split at its CRs into at most 19 lines, each a blank and at most 79 more characters,
// all padded to the longest. No lines: the topic has no text and nothing is shown.
#include <cstdint>
#include <vector>

#include "wire/helpformat.h"
#include "wire/ptext.h"

namespace qm {

inline constexpr std::size_t kHelpBoxMaxLines = 19;

std::vector<ShortText> HelpTopicLines(const HelpFileRead& read, std::uint16_t topic);
std::vector<ShortText> HelpTopicLines(const std::vector<std::uint8_t>& file, std::uint16_t topic);

}  // namespace qm
