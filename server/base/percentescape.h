#pragma once
// Names and descriptions are code page bytes; the server's text state files keep them
// printable: every byte at or below the blank, '%' and every byte from 7Fh on become %XX.
#include <optional>
#include <string>
#include <string_view>

namespace qm::server {

std::string PercentEscape(std::string_view s);
// A text for a log line: only the control characters (bytes below the blank and 7Fh)
// become %XX, so a name from a volume or a station never reaches a terminal or the
// journal as an escape sequence, and the rest stays readable.
std::string EscapeControlCharacters(std::string_view s);
// Nothing for a broken escape (a '%' without two hexadecimal digits).
std::optional<std::string> PercentUnescape(std::string_view s);
// 0..15 for a hexadecimal digit, -1 otherwise.
int HexDigitValue(char c);

}  // namespace qm::server
