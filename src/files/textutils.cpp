/*
 * Shapes and checks texts in values of fixed capacity, where a part that is too long is cut, not
 * refused. Lengths are therefore brought into range before any subtraction, and CheckFileName
 * finds a cut part by adding up the lengths afterwards. The path functions share one search for
 * the start of the file name. Packing alternates between a plain stretch, found by NextCodedByte,
 * and one code; unpacking reads the same codes back and accepts a text that was cut anywhere.
 */
#include "files/textutils.h"

#include <algorithm>
#include <cstring>

#include "files/bytemarks.h"

namespace qm {
namespace {

bool IsPathSeparator(char c) { return c == '\\' || c == ':'; }

// Index one past the last "\" or ":" (0 when there is none): where the file name starts.
std::size_t NameStart(std::string_view path) {
    // Searching from the end finds the last separator first: "C:\DOS\A.TXT" gives 7, the index of
    // the "A".
    std::size_t i = path.size();
    while (i > 0 && !IsPathSeparator(path[i - 1])) --i;
    return i;
}

// The characters DOS refuses in a file name; * and ? pass, they are wildcards.
bool IsInvalidInName(std::uint8_t c) {
    // The dot passes here because CheckFileName counts dots itself; bytes from 80h up pass too.
    return c <= ' ' || std::string_view("\"%+,/:;<=>[\\]^|").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

CharSet Chars(std::string_view members) {
    CharSet set;
    // Where char is signed, a byte from 80h up would be negative and become an index far outside
    // the set without the cast.
    for (char c : members) set.set(static_cast<unsigned char>(c));
    return set;
}

Text Replicate(char ch, std::int16_t count) {
    Text t;
    // A count outside 1..255 gives an empty text, not a shortened one: 300 gives nothing.
    if (count < 1 || count > 255) return t;
    for (std::int16_t i = 0; i < count; ++i) t.Append(ch);
    return t;
}

Text Trim(std::string_view s) {
    Text t(s);
    TrimRight(t);
    TrimLeft(t);
    return t;
}

Text LeftPart(std::string_view s, std::int16_t n) {
    if (n <= 0) return Text();
    return Text(s.substr(0, static_cast<std::size_t>(n)));
}

Text RightPart(std::string_view s, std::int16_t n) {
    if (n <= 0) return Text();
    auto count = static_cast<std::size_t>(n);
    // This also keeps the subtraction below from wrapping round when more characters are asked for
    // than there are.
    if (count >= s.size()) return Text(s);
    return Text(s.substr(s.size() - count));
}

Text PadText(std::string_view s, std::uint8_t width, bool leftAlign) {
    // Cutting to the width first keeps the count of spaces from going below zero. Right alignment
    // keeps the end: "ABCDEF" in width 4 becomes "CDEF", and "ABC" in width 5 gets two spaces in
    // front.
    Text t = leftAlign ? LeftPart(s, width) : RightPart(s, width);
    std::size_t spaces = width - t.Length();
    if (leftAlign) {
        for (std::size_t i = 0; i < spaces; ++i) t.Append(' ');
        return t;
    }
    Text padded;
    for (std::size_t i = 0; i < spaces; ++i) padded.Append(' ');
    padded.Append(t);
    return padded;
}

ShortText CenterText(const ShortText& s, std::uint8_t width) {
    ShortText t;
    if (width == 0) return t;
    if (s.Length() >= width) return ShortText(LeftPart(s, width));
    // Five characters in width 10 get two spaces on the left and three on the right.
    std::size_t left = (width - s.Length()) / 2;
    std::size_t right = width - s.Length() - left;  // the odd space goes to the right
    for (std::size_t i = 0; i < left; ++i) t.Append(' ');
    t.Append(s);
    for (std::size_t i = 0; i < right; ++i) t.Append(' ');
    return t;
}

Text UpperCase(std::string_view s) {
    Text t(s);
    UpperCaseInPlace(t);
    return t;
}

Text AsciizToText(const char* buffer, std::size_t bufferSize) {
    std::size_t n = 0;
    // The limit is tested before the byte is read, so a buffer without a zero byte is not read
    // past its end.
    const std::size_t limit = std::min<std::size_t>(bufferSize, 255);
    while (n < limit && buffer[n] != '\0') ++n;
    return Text(std::string_view(buffer, n));
}

Text ShortenPath(std::string_view path, std::uint8_t width) {
    if (path.size() <= width) return Text(path);
    // With width 20, "C:\LONGNAME\SUB\FILE.TXT" keeps "C:\", gets "..." and its last 14
    // characters, "E\SUB\FILE.TXT". The "E" is then dropped, which leaves "C:\...\SUB\FILE.TXT",
    // one short of the width.
    Text t = LeftPart(path, 3);
    t.Append("...");
    if (width >= 7) t.Append(RightPart(path, static_cast<std::int16_t>(width - 6)));
    // A directory name cut in the middle is dropped up to its backslash.
    if (t.Length() > 6) {
        std::string_view tail = t.View().substr(6);
        std::size_t slash = tail.find('\\');
        // A tail that starts with a backslash has no partial name to drop. Without a backslash the
        // tail is the end of the file name and stays as it is.
        if (slash != std::string_view::npos && slash > 0) t.Erase(6, slash);
    }
    return t;
}

ShortText NumberText(std::int32_t n, std::uint8_t width) {
    char digits[12];
    std::size_t count = 0;
    // In 64 bits the lowest value, -2147483648, can be negated without overflow. Its ten digits
    // and the sign fit the buffer.
    std::int64_t value = n;
    const bool negative = value < 0;
    if (negative) value = -value;
    do {
        // The digits come out last one first, so they are stored backwards and read from the end
        // when the text is built.
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    if (negative) digits[count++] = '-';

    ShortText t;
    // Wider than a screen line the padding would push the digits out of the text.
    const std::size_t field = std::min<std::size_t>(width, ShortText::kCapacity);
    for (std::size_t i = count; i < field; ++i) t.Append(' ');
    while (count > 0) t.Append(digits[--count]);
    return t;
}

ShortText ZeroPadNumber(std::int32_t n, std::uint8_t width) {
    ShortText t = NumberText(n, width);
    // Only the leading spaces are replaced: 7 in width 3 goes from two spaces and "7" to "007". A
    // number as wide as the field is unchanged.
    for (std::size_t i = 0; i < t.Length() && t[i] == ' '; ++i) t.SetByte(i, '0');
    return t;
}

DirText DirectoryOf(const PathText& path) { return DirText(path.View().substr(0, NameStart(path))); }

Text DirectoryEntryForm(const FileNameText& name) {
    std::string_view s = name.View();
    // The extension is padded with its dot to four characters and then loses the first, so a name
    // without a dot gets three spaces. "README.TXT" becomes "README", two spaces and "TXT", 11
    // characters in all.
    std::size_t dot = std::min(s.find('.'), s.size());
    Text t = PadText(s.substr(0, dot), 8, true);
    Text extension = PadText(s.substr(dot), 4, true);
    t.Append(extension.View().substr(1));
    return t;
}

std::uint8_t CheckFileName(const PathText& path, const ExtText& ext) {
    // Only the path is put in upper case. The wanted extension is compared as given, so it must be
    // in upper case and include its dot, as ".TXT".
    const PathText upper = UpperCase(path);
    const std::string_view s = upper.View();
    const std::size_t nameStart = NameStart(s);
    const std::string_view rest = s.substr(nameStart);
    const std::size_t dot = std::min(rest.find('.'), rest.size());

    const DirText directory(s.substr(0, nameStart));
    const NameText name(rest.substr(0, dot));
    const ExtText extension(rest.substr(dot));
    // A part that did not fit (a name of nine letters, an extension of four) was cut.
    if (directory.Length() + name.Length() + extension.Length() != s.size()) return 1;

    FileNameText f(name);
    f.Append(extension);
    // A path that ends in a separator, such as "C:\", has no name to check.
    if (f.Empty()) return 1;

    int dots = 0;
    std::size_t firstDot = 0;  // 1-based, 0 = none
    for (std::size_t i = 0; i < f.Length(); ++i) {
        if (f[i] == '.' && ++dots == 1) firstDot = i + 1;
        if (IsInvalidInName(f.Byte(i)) || dots > 1) return 1;
    }
    // A dot in first place means an extension without a name, as in ".TXT".
    if (firstDot == 1 || (firstDot >= 10 && firstDot <= 12)) return 1;
    return extension == ext ? 0 : 2;
}

namespace {

constexpr std::uint8_t kRunMark = 0xFF;

}  // namespace

std::size_t PackRuns(const std::uint8_t* in, std::size_t size, std::uint8_t* out, std::size_t room) {
    std::size_t length = 0;
    std::size_t i = 0;
    while (i < size && length < room) {
        const std::size_t j = NextCodedByte(in, i, size);
        // The stretch is clipped to the room left, so the copy never writes past the end of out.
        const std::size_t plain = std::min(j - i, room - length);
        std::memcpy(out + length, in + i, plain);
        length += plain;
        if (j >= size || length >= room) break;
        const std::uint8_t c = in[j];
        // The count must fit one byte, so a longer run is split: 300 equal characters become a
        // code for 255 and one for 45. A remainder below four goes out plain on the next turn,
        // unless it is FFh.
        std::size_t count = 1;
        while (j + count < size && count < 255 && in[j + count] == c) ++count;
        i = j + count;
        // Here a run of four or more, or one to three FFh bytes (the count says which);
        // a code that does not fit whole is cut, as the packed form is.
        const std::uint8_t code[3] = {kRunMark, static_cast<std::uint8_t>(count), c};
        // The character is needed only from a count of four on, since a smaller count can only
        // mean FFh. "CCCCC" becomes FFh, 5, "C"; two FFh bytes become FFh, 2.
        const std::size_t take = std::min<std::size_t>(count >= 4 ? 3 : 2, room - length);
        std::memcpy(out + length, code, take);
        length += take;
    }
    return length;
}

Text PackRuns(std::string_view s) {
    // A packed form longer than a text is cut at its capacity, perhaps inside a code; UnpackRuns
    // drops such a broken code.
    std::uint8_t out[Text::kCapacity];
    const std::size_t length =
        PackRuns(reinterpret_cast<const std::uint8_t*>(s.data()), s.size(), out, sizeof out);
    return Text(std::string_view(reinterpret_cast<const char*>(out), length));
}

Text UnpackRuns(std::string_view s) {
    char out[Text::kCapacity];
    std::size_t length = 0;
    std::size_t i = 0;
    while (i < s.size() && length < sizeof out) {
        auto b = static_cast<std::uint8_t>(s[i++]);
        std::size_t count = 1;
        if (b == 0xFF) {
            // A text cut inside a packed run ends there.
            if (i >= s.size()) break;
            // A count up to 3 leaves b at FFh, so FFh, 2 gives two FFh bytes. A larger count is
            // followed by its character: FFh, 5, "A" gives "AAAAA".
            count = static_cast<std::uint8_t>(s[i++]);
            if (count > 3) {
                if (i >= s.size()) break;
                b = static_cast<std::uint8_t>(s[i++]);
            }
        }
        // A short packed text can unpack to far more than a text holds, so the room is tested for
        // every character.
        for (std::size_t k = 0; k < count && length < sizeof out; ++k) out[length++] = static_cast<char>(b);
    }
    return Text(std::string_view(out, length));
}

}  // namespace qm
