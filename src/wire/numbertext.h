#pragma once
// A whole word as an unsigned number: digits of the base only (no sign, no blanks, no
// prefix), at most `max`. The description readers take every number through it.
#include <cstdint>
#include <optional>
#include <string_view>

namespace qm {

std::optional<std::uint64_t> ParseUnsigned(std::string_view word, std::uint64_t max, int base = 10);

}  // namespace qm
