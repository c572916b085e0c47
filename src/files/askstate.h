#pragma once
// A question that can be answered once for all ("Always" / "Never").
#include <array>
#include <cstdint>

#include "wire/ptext.h"

namespace qm {

struct AskState {
    std::array<ShortText, 22> lines{};  // lines[0] is line 1
    std::uint8_t column = 0;            // 0 = centred
    std::uint8_t row = 0;
    std::uint8_t lineCount = 1;
    bool ask = true;
    bool remembered = false;
    bool offerAlways = true;
};

}  // namespace qm
