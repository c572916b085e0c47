/*
 * Splits a description line into words in one left-to-right scan and puts a word back into quoted
 * form. The splitter undoes the two escapes that the quoter adds, so both must change together.
 */
#include "wire/descriptionwords.h"

namespace qm {

// Appends to words without clearing it first.
bool SplitDescriptionWords(std::string_view line, std::vector<std::string>& words) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    std::size_t i = 0;
    while (i < line.size()) {
        if (blank(line[i])) {
            ++i;
            continue;
        }
        if (line[i] == '#') break;
        // Quoted and plain pieces that touch build one word: ab"c d"e gives abc de. A bare ""
        // yields an empty word, because the push after the loop has no condition.
        std::string word;
        while (i < line.size() && !blank(line[i]) && line[i] != '#') {
            if (line[i] != '"') {
                word.push_back(line[i++]);
                continue;
            }
            ++i;
            bool closed = false;
            while (i < line.size()) {
                if (line[i] == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
                    word.push_back(line[i + 1]);
                    i += 2;
                } else if (line[i] == '"') {
                    ++i;
                    closed = true;
                    break;
                } else {
                    word.push_back(line[i++]);
                }
            }
            if (!closed) return false;
        }
        words.push_back(word);
    }
    return true;
}

std::string QuoteDescriptionWord(std::string_view word) {
    std::string quoted = "\"";
    for (char c : word) {
        if (c == '"' || c == '\\') quoted.push_back('\\');
        quoted.push_back(c);
    }
    return quoted + '"';
}

}  // namespace qm
