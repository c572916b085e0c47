/*
 * Converts through std::from_chars and answers nullopt for an empty, signed, partly numeric or too
 * large word.
 */
#include "wire/numbertext.h"

#include <charconv>

namespace qm {

std::optional<std::uint64_t> ParseUnsigned(std::string_view word, std::uint64_t max, int base) {
    if (word.empty() || word.front() == '-' || word.front() == '+') return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value, base);
    // from_chars stops at a foreign character without an error, so only the end check refuses
    // "12x".
    if (error != std::errc{} || end != word.data() + word.size() || value > max) return std::nullopt;
    return value;
}

}  // namespace qm
