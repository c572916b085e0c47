/*
 * Checks ParseUnsigned from a table of words, each parsed against one limit, 65535, in base 10 or
 * 16.
 */
#include "wire/numbertext.h"

#include <gtest/gtest.h>

#include <string>

namespace qm {
namespace {

TEST(NumberText, TakesOnlyAWholeWordOfDigitsUpToTheLimit) {
    struct Case { std::string word; int base; std::optional<std::uint64_t> value; };
    // 65535 and 65536 sit either side of the limit; the 23-digit word would overflow 64 bits and
    // must fail, not wrap.
    for (const auto& c : {Case{"65535", 10, 65535}, Case{"0", 10, 0}, Case{"65536", 10, std::nullopt},
                          Case{"", 10, std::nullopt}, Case{"+1", 10, std::nullopt}, Case{"-1", 10, std::nullopt},
                          Case{" 1", 10, std::nullopt}, Case{"1 ", 10, std::nullopt}, Case{"12a", 10, std::nullopt},
                          Case{"FfFf", 16, 0xFFFF}, Case{"0x10", 16, std::nullopt},
                          Case{"99999999999999999999999", 10, std::nullopt}}) {
        EXPECT_EQ(ParseUnsigned(c.word, 65535, c.base), c.value) << c.word;
    }
}

}  // namespace
}  // namespace qm
