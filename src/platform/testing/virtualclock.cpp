#include "platform/testing/virtualclock.h"

namespace qm {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

}  // namespace

VirtualClock::VirtualClock() { SetNow(1996, 12, 25, 10, 30, 0); }

void VirtualClock::SetNow(std::uint16_t year, std::uint16_t month, std::uint16_t day, std::uint16_t hour,
                          std::uint16_t minute, std::uint16_t second) {
    baseSeconds_ = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    baseElapsedMs_ = elapsedMs_;
}

ClockReading VirtualClock::Now() {
    std::uint64_t sinceBase = elapsedMs_ - baseElapsedMs_;
    std::int64_t seconds = baseSeconds_ + static_cast<std::int64_t>(sinceBase / 1000);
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
    r.hundredths = static_cast<std::uint16_t>(sinceBase % 1000 / 10);
    return r;
}

}  // namespace qm
