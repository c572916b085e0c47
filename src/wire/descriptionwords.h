#pragma once
// The words of a line of a workstation or server description: blanks separate, "#"
// outside quotes ends the line, a quoted word may hold blanks and "#", and \" stands for
// a quote inside it. Both descriptions share this syntax.
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// False (and words as far as they got) when a quoted word has no closing quote.
bool SplitDescriptionWords(std::string_view line, std::vector<std::string>& words);

}  // namespace qm
