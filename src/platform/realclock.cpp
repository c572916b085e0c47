#include "platform/realclock.h"

#include <time.h>

namespace qm {

ClockReading RealClock::Now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    ClockReading r;
    r.year = static_cast<std::uint16_t>(local.tm_year + 1900);
    r.month = static_cast<std::uint16_t>(local.tm_mon + 1);
    r.day = static_cast<std::uint16_t>(local.tm_mday);
    r.hour = static_cast<std::uint16_t>(local.tm_hour);
    r.minute = static_cast<std::uint16_t>(local.tm_min);
    r.second = static_cast<std::uint16_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
    r.hundredths = static_cast<std::uint16_t>(ts.tv_nsec / 10000000);
    return r;
}

std::uint64_t RealClock::Milliseconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

void RealClock::Sleep(std::uint32_t ms) {
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

}  // namespace qm
