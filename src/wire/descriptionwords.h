#pragma once
// The words of a line of a workstation or server description: blanks separate, "#"
// outside quotes ends the line, a quoted word may hold blanks and "#", and inside quotes
// \" stands for a quote and \\ for a backslash (any other backslash is itself). Both
// descriptions share this syntax, and every program or script that writes one quotes
// a word the way QuoteDescriptionWord does.
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// False (and words as far as they got) when a quoted word has no closing quote.
bool SplitDescriptionWords(std::string_view line, std::vector<std::string>& words);

// The word in quotes, its backslashes and quotes escaped: it reads back as itself.
std::string QuoteDescriptionWord(std::string_view word);

}  // namespace qm
