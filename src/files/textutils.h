#pragma once
// UTILS: text shaping, number texts, path texts, file name checks and the run-length
// packing of text lines. All of them work on fixed-size texts without heap use.
#include <bitset>
#include <cstdint>
#include <string_view>

#include "wire/ptext.h"
#include "wire/uppercase.h"

namespace qm {

// A 256-member set of characters.
using CharSet = std::bitset<256>;
CharSet Chars(std::string_view members);

// Text shaping.
Text Replicate(char ch, std::int16_t count);
Text Trim(std::string_view s);
Text PadText(std::string_view s, std::uint8_t width, bool leftAlign);
ShortText CenterText(const ShortText& s, std::uint8_t width);
Text LeftPart(std::string_view s, std::int16_t n);
Text RightPart(std::string_view s, std::int16_t n);
Text UpperCase(std::string_view s);
// The characters before the first zero byte, at most 255 and at most bufferSize.
Text AsciizToText(const char* buffer, std::size_t bufferSize);
Text ShortenPath(std::string_view path, std::uint8_t width);

template <std::size_t N>
void TrimRight(PText<N>& s) {
    std::size_t n = s.Length();
    while (n > 0 && s[n - 1] == ' ') --n;
    s.SetLength(n);
}
template <std::size_t N>
void TrimLeft(PText<N>& s) {
    std::size_t n = 0;
    while (n < s.Length() && s[n] == ' ') ++n;
    s.Erase(0, n);
}
template <std::size_t N>
void RemoveChars(PText<N>& s, const CharSet& set) {
    std::size_t to = 0;
    for (std::size_t i = 0; i < s.Length(); ++i)
        if (!set.test(s.Byte(i))) s.SetByte(to++, s.Byte(i));
    s.SetLength(to);
}
template <std::size_t N>
void UpperCaseInPlace(PText<N>& s) {
    for (std::size_t i = 0; i < s.Length(); ++i) s.SetByte(i, UpperAscii(s.Byte(i)));
}

// Number texts.
ShortText NumberText(std::int32_t n, std::uint8_t width);
ShortText ZeroPadNumber(std::int32_t n, std::uint8_t width);

// Path texts that need no drive.
DirText DirectoryOf(const PathText& path);
Text DirectoryEntryForm(const FileNameText& name);
// 0 a valid 8.3 name with the extension ext, 1 not a valid name, 2 another extension.
std::uint8_t CheckFileName(const PathText& path, const ExtText& ext);

// Line packing: a run of four or more equal characters (at most 255 a run) becomes FFh,
// the count and the character; the byte FFh itself, alone or in two or three, becomes FFh
// and the count; every other character stands for itself.
Text PackRuns(std::string_view s);
// The first `room` bytes of the packed form of in[0, size) written to out (which holds
// `room` bytes); gives how many were written. A room of 2 x size never cuts.
std::size_t PackRuns(const std::uint8_t* in, std::size_t size, std::uint8_t* out, std::size_t room);
Text UnpackRuns(std::string_view s);

}  // namespace qm
