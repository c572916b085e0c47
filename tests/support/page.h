#pragma once
// The 80 x 25 page as a test reads it, and expected rows written with the characters the
// user sees ("╔══╗") instead of code page escapes.
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/codepages.h"
#include "platform/textpage.h"

namespace qm::testing {

// True when some row of the page holds the text.
inline bool PageShows(const TextPage& page, std::string_view text) {
    for (int row = 1; row <= TextPage::kRows; ++row)
        if (page.RowText(row).find(text) != std::string::npos) return true;
    return false;
}

// Row and Shows for a fixture that derives from ReadsThePage<itself> and names its page
// with `const TextPage& Page() const`.
template <class Fixture>
class ReadsThePage {
public:
    // Columns first..last of a row.
    std::string Row(int row, int first = 1, int last = TextPage::kColumns) const {
        return static_cast<const Fixture&>(*this).Page().RowText(row, first, last);
    }
    // Whether some row of the page holds the text.
    bool Shows(std::string_view text) const { return PageShows(static_cast<const Fixture&>(*this).Page(), text); }
};

// The code page 437 bytes of a UTF-8 text: ASCII stays, every other character becomes
// its byte (box lines, shades, arrows); one that code page 437 lacks is a fault of the test.
inline std::string Cp437(std::string_view utf8) {
    std::string bytes;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        if (i + length > utf8.size()) throw std::invalid_argument("a cut UTF-8 character");
        char32_t glyph = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) glyph = (glyph << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += length;
        if (glyph < 0x80) {
            bytes.push_back(static_cast<char>(glyph));
            continue;
        }
        const auto byte = CodePageByte(437, glyph);
        if (!byte) throw std::invalid_argument("a character that code page 437 lacks");
        bytes.push_back(static_cast<char>(*byte));
    }
    return bytes;
}

}  // namespace qm::testing
