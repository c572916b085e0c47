#pragma once
// The glyphs of the screen's code pages: what each character byte of the text page looks
// like, as a Unicode code point. The control range shows the screen's own symbols
// (01h is a face, 10h a right-pointing triangle), as the display adapter drew them.
#include <array>
#include <cstdint>
#include <optional>

namespace qm {

using CodePageTable = std::array<char32_t, 256>;

// The code page a language letter is shown in: 862 for 'H', 866 for 'R', 852 for 'U',
// 437 for every other letter.
int CodePageForLanguage(char languageCode);

// The glyphs of code page 437, 852, 862 or 866; any other number gives 437.
const CodePageTable& CodePageGlyphs(int codePage);

// The byte of the upper half (80h..FFh) that shows this glyph, for typed letters that
// are not ASCII; none when the code page has no such glyph up there.
std::optional<std::uint8_t> CodePageByte(int codePage, char32_t glyph);

// For a terminal whose character set cannot show the code page: the nearest ASCII
// character of the byte's glyph ('+' for a corner, 'e' for an e acute), from a table of
// each code page's upper half and the control range they share.
char NearestAscii(int codePage, std::uint8_t byte);

// The letter of the terminal's alternate character set (the VT100 line-drawing set:
// 'q' a horizontal line, 'l' the upper left corner, 'a' the checker board) that draws the
// glyph nearest; double lines become single ones, the medium and dark shades the solid
// block ('0'), which only some terminals have. None for a glyph it has no shape for.
std::optional<char> LineDrawingLetter(char32_t glyph);

}  // namespace qm
