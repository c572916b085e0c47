/*
 * Checks the tables that turn code page bytes into screen glyphs, the choice of a code page by
 * language letter, and the search back from a glyph to its byte. The two directions are not mirror
 * images: control bytes have glyphs, but the search does not return them.
 */
#include "platform/codepages.h"

#include <gtest/gtest.h>

#include <set>

namespace qm {
namespace {

TEST(CodePageGlyphs, ShowTheScreensOwnGlyphs) {
    struct Case { int codePage; std::uint8_t byte; char32_t glyph; };
    for (auto c : std::initializer_list<Case>{
             {437, 0x01, U'\u263A'}, {437, 0x10, U'\u25BA'}, {437, 0x11, U'\u25C4'}, {437, 0x1E, U'\u25B2'},
             {437, 0x1F, U'\u25BC'}, {437, 0x7F, U'\u2302'}, {437, 0x00, U' '},     {437, 'A', U'A'},
             {437, 0xB0, U'\u2591'}, {437, 0xB2, U'\u2593'}, {437, 0xC9, U'\u2554'}, {437, 0xCD, U'\u2550'},
             {437, 0xDB, U'\u2588'}, {437, 0x80, U'\u00C7'}, {866, 0x80, U'\u0410'}, {866, 0xE0, U'\u0440'},
             {866, 0x10, U'\u25BA'}, {862, 0x80, U'\u05D0'}, {862, 0x9A, U'\u05EA'}, {862, 0xC9, U'\u2554'},
             // 852 keeps the double frame corners but some frame bytes are letters.
             {852, 0xC9, U'\u2554'}, {852, 0xB5, U'\u00C1'}, {852, 0xD0, U'\u0111'}, {852, 0x1F, U'\u25BC'}}) {
        EXPECT_EQ(CodePageGlyphs(c.codePage)[c.byte], c.glyph) << c.codePage << " byte " << int(c.byte);
    }
}

TEST(CodePageGlyphs, EveryByteButNulHasAGlyphOfItsOwn) {
    // 852 has the section sign at F5h as well as at 15h.
    struct Case { int codePage; std::size_t distinct; };
    for (auto c : std::initializer_list<Case>{{437, 255}, {852, 254}, {862, 255}, {866, 255}}) {
        const CodePageTable& t = CodePageGlyphs(c.codePage);
        // Byte 0 is skipped because it shows a blank, as the space at 20h does. The other 255
        // bytes give a set of 255 when no two share a glyph, and 254 for the one repeated sign in
        // 852.
        std::set<char32_t> seen(t.begin() + 1, t.end());
        EXPECT_EQ(seen.size(), c.distinct) << c.codePage;
    }
}

TEST(CodePageForLanguage, HebrewRussianAndHungarianHaveTheirOwn) {
    struct Case { char letter; int codePage; };
    for (auto c : std::initializer_list<Case>{{'E', 437}, {'G', 437}, {'A', 437}, {'H', 862}, {'R', 866}, {'U', 852}}) {
        EXPECT_EQ(CodePageForLanguage(c.letter), c.codePage) << c.letter;
    }
    // Comparing addresses shows that a code page without a table of its own gets the very table of
    // 437, not a copy.
    EXPECT_EQ(&CodePageGlyphs(1252), &CodePageGlyphs(437));
}

// An empty result covers both a glyph missing from the page and one found in the lower half alone.
TEST(CodePageByte, FindsUpperHalfLettersOnly) {
    EXPECT_EQ(CodePageByte(866, U'\u0410'), 0x80);
    EXPECT_EQ(CodePageByte(437, U'\u00FC'), 0x81);
    EXPECT_EQ(CodePageByte(437, U'\u0410'), std::nullopt);
    EXPECT_EQ(CodePageByte(437, U'\u263A'), std::nullopt);  // the face is 01h, a control byte
}

}  // namespace
}  // namespace qm
