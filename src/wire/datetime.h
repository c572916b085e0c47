#pragma once
// The DOS date-time record: six unsigned 16-bit words. The job record's schedule has
// this shape, with the weekday in the last word.
#include <cstdint>

namespace qm {

struct DateTime {
    std::uint16_t year = 1980;
    std::uint16_t month = 1;
    std::uint16_t day = 1;
    std::uint16_t hour = 0;
    std::uint16_t minute = 0;
    std::uint16_t second = 0;
    friend bool operator==(const DateTime&, const DateTime&) = default;
};

}  // namespace qm
