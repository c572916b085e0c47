/*
 * Reads the host's clocks for the real clock, and keeps the virtual clock's time in memory, where
 * it moves only when told to. Calendar arithmetic joins them: SecondNumber turns a date into a
 * running count of seconds and FromSecondNumber turns it back, which is how the virtual clock
 * steps over month ends and leap days. The virtual clock methods here share one mutex, so wall
 * time and milliseconds advance together for other threads.
 */
#include "server/serverclock.h"

#include <chrono>
#include <ctime>

namespace qm::server {

DateTime RealServerClock::LocalNow() const {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm counts years from 1900 and months from 0: March 2024 arrives as 124 and 2 and leaves as
    // 2024 and 3.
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
    // Gives 1 to 1000, never 0: 250 ms into a second it is 750, and right on the second a full
    // 1000.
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

// Changes the wall time only; ms_ stays, so setting the date does not make measured intervals
// jump.
void VirtualServerClock::Set(DateTime now) {
    std::lock_guard lock(mutex_);
    now_ = now;
}

void VirtualServerClock::AdvanceSeconds(std::int64_t seconds) {
    std::lock_guard lock(mutex_);
    now_ = FromSecondNumber(SecondNumber(now_) + seconds);
    ms_ += seconds * 1000;
}

namespace {

std::chrono::year_month_day CivilDate(const DateTime& t) {
    return std::chrono::year{t.year} / std::chrono::month{t.month} / std::chrono::day{t.day};
}

}  // namespace

// Counts from 1970 with no time zone or daylight saving applied: 1970-01-02 00:00:01 gives 86401.
std::int64_t SecondNumber(const DateTime& t) {
    using namespace std::chrono;
    const sys_seconds moment =
        sys_days{CivilDate(t)} + hours{t.hour} + minutes{t.minute} + seconds{t.second};
    return moment.time_since_epoch().count();
}

DateTime FromSecondNumber(std::int64_t number) {
    using namespace std::chrono;
    const sys_seconds moment{seconds{number}};
    // floor, not truncation, keeps the time of day positive before 1970: -1 becomes 1969-12-31
    // 23:59:59.
    const sys_days day = floor<days>(moment);
    const year_month_day date{day};
    const hh_mm_ss time{moment - day};
    return DateTime{static_cast<std::uint16_t>(static_cast<int>(date.year())),
                    static_cast<std::uint16_t>(static_cast<unsigned>(date.month())),
                    static_cast<std::uint16_t>(static_cast<unsigned>(date.day())),
                    static_cast<std::uint16_t>(time.hours().count()),
                    static_cast<std::uint16_t>(time.minutes().count()),
                    static_cast<std::uint16_t>(time.seconds().count())};
}

int DaysInMonth(int year, int month) {
    using namespace std::chrono;
    if (month < 1 || month > 12) return 0;
    return static_cast<int>(static_cast<unsigned>((std::chrono::year{year} / std::chrono::month(month) / last).day()));
}

bool IsValidDate(int year, int month, int day) {
    // Checked before the chrono types are built, since they hold month and day in one byte and a
    // larger int would not survive.
    if (month < 1 || month > 12 || day < 1 || day > 31) return false;
    return (std::chrono::year{year} / std::chrono::month(month) / std::chrono::day(day)).ok();
}

int WeekdayOf(const DateTime& t) {
    // c_encoding runs from 0 for Sunday, so the result is 1 for Sunday to 7 for Saturday.
    return static_cast<int>(std::chrono::weekday{std::chrono::sys_days{CivilDate(t)}}.c_encoding()) + 1;
}

}  // namespace qm::server
