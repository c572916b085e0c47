/*
 * Writes chosen bytes as %XX and reads them back. Both escaping functions run through
 * EscapeWhere() and differ only in the test they pass. PercentEscape() also escapes '%', so
 * PercentUnescape() restores its input exactly; EscapeControlCharacters() leaves '%' as it is, so
 * its output can't be turned back reliably.
 */
#include "server/base/percentescape.h"

namespace qm::server {

namespace {

template <class Escaped>
std::string EscapeWhere(std::string_view s, Escaped escaped) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : s) {
        // Without the cast a byte from 80h on could be negative and index outside kHex. E9h gives
        // 14 and 9, so "%E9".
        auto u = static_cast<unsigned char>(c);
        if (escaped(u)) {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 15];
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::string PercentEscape(std::string_view s) {
    return EscapeWhere(s, [](unsigned char u) { return u <= 0x20 || u == '%' || u >= 0x7F; });
}

std::string EscapeControlCharacters(std::string_view s) {
    return EscapeWhere(s, [](unsigned char u) { return u < 0x20 || u == 0x7F; });
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> PercentUnescape(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        // Both digits must exist: for "%4" at i = 0, 2 >= 2 refuses it.
        if (i + 2 >= s.size()) return std::nullopt;
        int hi = HexDigitValue(s[i + 1]), lo = HexDigitValue(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

}  // namespace qm::server
