/*
 * Derives the calendar time from a base date plus the virtual milliseconds since SetNow, so
 * setting the date leaves the count that Milliseconds returns undisturbed.
 */
#include "platform/testing/virtualclock.h"

#include "wire/civildate.h"

namespace qm {

VirtualClock::VirtualClock() { SetNow(1996, 12, 25, 10, 30, 0); }

void VirtualClock::SetNow(std::uint16_t year, std::uint16_t month, std::uint16_t day, std::uint16_t hour,
                          std::uint16_t minute, std::uint16_t second) {
    baseSeconds_ = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    baseElapsedMs_ = elapsedMs_;
}

ClockReading VirtualClock::Now() {
    std::uint64_t sinceBase = elapsedMs_ - baseElapsedMs_;
    std::int64_t seconds = baseSeconds_ + static_cast<std::int64_t>(sinceBase / 1000);
    // Rounds down before 1970 as well: second -1 is day -1 with rest 86399, so 23:59:59, where
    // plain division would give day 0 and a negative rest.
    std::int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    std::int64_t rest = seconds - days * 86400;
    std::int64_t y;
    unsigned m, d;
    CivilFromDays(days, y, m, d);
    ClockReading r;
    r.year = static_cast<std::uint16_t>(y);
    r.month = static_cast<std::uint16_t>(m);
    r.day = static_cast<std::uint16_t>(d);
    r.hour = static_cast<std::uint16_t>(rest / 3600);
    r.minute = static_cast<std::uint16_t>(rest % 3600 / 60);
    r.second = static_cast<std::uint16_t>(rest % 60);
    // 1234 ms after the base add 1 second and show 23 hundredths.
    r.hundredths = static_cast<std::uint16_t>(sinceBase % 1000 / 10);
    return r;
}

}  // namespace qm
