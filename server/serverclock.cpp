#include "server/serverclock.h"

#include <ctime>

#include "wire/civildate.h"

namespace qm::server {

DateTime RealServerClock::LocalNow() const {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return DateTime{static_cast<std::uint16_t>(local.tm_year + 1900), static_cast<std::uint16_t>(local.tm_mon + 1),
                    static_cast<std::uint16_t>(local.tm_mday),        static_cast<std::uint16_t>(local.tm_hour),
                    static_cast<std::uint16_t>(local.tm_min),         static_cast<std::uint16_t>(local.tm_sec)};
}

std::int64_t RealServerClock::MonotonicMs() const {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int RealServerClock::MsUntilNextSecond() const {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int>(1000 - ts.tv_nsec / 1000000);
}

DateTime VirtualServerClock::LocalNow() const {
    std::lock_guard lock(mutex_);
    return now_;
}

std::int64_t VirtualServerClock::MonotonicMs() const {
    std::lock_guard lock(mutex_);
    return ms_;
}

void VirtualServerClock::Set(DateTime now) {
    std::lock_guard lock(mutex_);
    now_ = now;
}

void VirtualServerClock::AdvanceSeconds(std::int64_t seconds) {
    std::lock_guard lock(mutex_);
    now_ = FromSecondNumber(SecondNumber(now_) + seconds);
    ms_ += seconds * 1000;
}

std::int64_t SecondNumber(const DateTime& t) {
    return DaysFromCivil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

DateTime FromSecondNumber(std::int64_t seconds) {
    const std::int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    const std::int64_t rest = seconds - days * 86400;
    std::int64_t y = 0;
    unsigned m = 0, d = 0;
    CivilFromDays(days, y, m, d);
    return DateTime{static_cast<std::uint16_t>(y), static_cast<std::uint16_t>(m), static_cast<std::uint16_t>(d),
                    static_cast<std::uint16_t>(rest / 3600), static_cast<std::uint16_t>(rest / 60 % 60),
                    static_cast<std::uint16_t>(rest % 60)};
}

int DaysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

bool IsValidDate(int year, int month, int day) { return day >= 1 && day <= DaysInMonth(year, month); }

int WeekdayOf(const DateTime& t) {
    // 1 January 1970 was a Thursday (5 counting Sunday as 1).
    std::int64_t days = DaysFromCivil(t.year, t.month, t.day);
    return static_cast<int>(((days + 4) % 7 + 7) % 7) + 1;
}

}  // namespace qm::server
