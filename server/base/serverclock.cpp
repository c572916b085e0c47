/*
 * Gives the time from the system or from a virtual clock, and does the calendar arithmetic for
 * both schedules and dates. SecondNumber() and FromSecondNumber() undo each other for valid dates,
 * by way of a 400-year base cycle that <chrono> can hold. The virtual clock's methods here share
 * one mutex; AdvanceSeconds() moves the date and the millisecond count together, while Set()
 * changes the date alone.
 */
#include "server/base/serverclock.h"

#include <chrono>
#include <ctime>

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
    // 250 ms into a second this gives 750. At the very start of one it gives 1000, and never 0, so
    // a loop waiting this long doesn't spin.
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

// A record's date may hold any year from 0 to 65535, and <chrono>'s years end at 32767.
// The Gregorian calendar repeats every 400 years (146097 days, whole weeks), so a date is
// taken to its year in 1600..1999 and the cycles are counted apart.
namespace {

constexpr int kCycleYears = 400;
constexpr std::int64_t kCycleDays = 146097;
constexpr int kBaseYear = 1600;

// Division cuts toward zero, so a negative year is shifted first to round down: -1 gives -400 /
// 400 = -1, not 0.
int CycleOf(int year) { return year >= 0 ? year / kCycleYears : (year - kCycleYears + 1) / kCycleYears; }
// 2024 is in cycle 5 and becomes 1600 + 2024 - 2000 = 1624, a leap year too.
std::chrono::year YearInBase(int year) { return std::chrono::year{kBaseYear + year - CycleOf(year) * kCycleYears}; }

std::int64_t DayNumber(int year, unsigned month, unsigned day) {
    using namespace std::chrono;
    // The month must be 1 to 12. A day past the month's end runs on into the next month.
    const sys_days date{YearInBase(year) / std::chrono::month{month} / std::chrono::day{day}};
    // The base years are cycle 4, so a date in 2024 gets 5 - 4 = 1 cycle of days added back.
    return date.time_since_epoch().count() + (CycleOf(year) - kBaseYear / kCycleYears) * kCycleDays;
}

}  // namespace

std::int64_t SecondNumber(const DateTime& t) {
    return DayNumber(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

DateTime FromSecondNumber(std::int64_t number) {
    using namespace std::chrono;
    const sys_seconds moment{seconds{number}};
    // floor rounds down before 1970 as well: second -1 is day -1 at 23:59:59, so the time of day
    // is never negative.
    const sys_days day = floor<days>(moment);
    const hh_mm_ss time{moment - day};
    // Into the base cycle, and the cycles back onto the year.
    const std::int64_t base = DayNumber(kBaseYear, 1, 1);
    // Days since 1 January 1600. For 1 January 2024 that is 154863, one whole cycle; the date is
    // then read as 1624 and gets its 400 years back below.
    const std::int64_t offset = day.time_since_epoch().count() - base;
    const std::int64_t cycles = offset >= 0 ? offset / kCycleDays : (offset - kCycleDays + 1) / kCycleDays;
    const year_month_day date{sys_days{days{day.time_since_epoch().count() - cycles * kCycleDays}}};
    // The year is cut to 16 bits, so the number has to lie within the years 0 to 65535.
    return DateTime{static_cast<std::uint16_t>(static_cast<int>(date.year()) + cycles * kCycleYears),
                    static_cast<std::uint16_t>(static_cast<unsigned>(date.month())),
                    static_cast<std::uint16_t>(static_cast<unsigned>(date.day())),
                    static_cast<std::uint16_t>(time.hours().count()),
                    static_cast<std::uint16_t>(time.minutes().count()),
                    static_cast<std::uint16_t>(time.seconds().count())};
}

int DaysInMonth(int year, int month) {
    // With 0 days for a bad month, IsValidDate() refuses every day in it.
    if (month < 1 || month > 12) return 0;
    const auto last = YearInBase(year) / std::chrono::month(static_cast<unsigned>(month)) / std::chrono::last;
    return static_cast<int>(static_cast<unsigned>(last.day()));
}

bool IsValidDate(int year, int month, int day) { return day >= 1 && day <= DaysInMonth(year, month); }

int WeekdayOf(const DateTime& t) {
    // The base year gives the right weekday because a cycle is whole weeks. c_encoding() has
    // Sunday as 0, hence the 1 added.
    const std::chrono::sys_days date{YearInBase(t.year) / std::chrono::month{t.month} / std::chrono::day{t.day}};
    return static_cast<int>(std::chrono::weekday{date}.c_encoding()) + 1;
}

}  // namespace qm::server
