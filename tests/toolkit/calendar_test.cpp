/*
 * Checks the date arithmetic, weekday calculation and date and time texts against fixed examples
 * and against a virtual clock that serves as an independent calendar. Startup takes the country
 * settings and the first clock reading; later date texts use the stored settings, and Now changes
 * only through ReadNow. The Add methods change the DateTime passed to them and report through
 * DateOverflow whether the result left the years 1980 to 2099.
 */
#include "toolkit/calendar.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "platform/testing/virtualclock.h"

namespace qm {
namespace {

// Builds a DateTime without any range check, so the tests can also make month 0, month 13 or day
// 32. The casts are needed because braces do not accept an int variable for a 16-bit field.
DateTime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    return DateTime{static_cast<std::uint16_t>(year),   static_cast<std::uint16_t>(month),
                    static_cast<std::uint16_t>(day),    static_cast<std::uint16_t>(hour),
                    static_cast<std::uint16_t>(minute), static_cast<std::uint16_t>(second)};
}

// A calendar started in the given country.
struct StartedCalendar {
    // Startup runs in the constructor body, when the clock and country declared before the
    // calendar already exist. Moving calendar above them would bind it to members not yet
    // constructed.
    explicit StartedCalendar(CountryInfo info = {}) : country(info) { calendar.Startup(); }
    VirtualClock clock;
    FixedCountry country;
    Calendar calendar{clock, country};
};

// Two digits are a minimum, not a limit: 7 is padded to 07, while 123 is kept whole and not cut to
// 23.
TEST(TwoDigitText, PadsOneDigitAndKeepsThreeDigits) {
    struct Case { int n; const char* want; };
    for (auto c : std::initializer_list<Case>{{0, "00"}, {7, "07"}, {12, "12"}, {99, "99"}, {100, "100"},
                                              {123, "123"}, {255, "255"}}) {
        EXPECT_EQ(TwoDigitText(static_cast<std::uint8_t>(c.n)).Str(), c.want) << c.n;
    }
}

TEST(TimeTexts, HourMinuteAndSecondInTwoDigits) {
    EXPECT_EQ(TimeText(At(1996, 12, 25, 7, 5, 9)).Str(), "07:05");
    EXPECT_EQ(ClockText(At(1996, 12, 25, 7, 5, 9)).Str(), "07:05:09");
    EXPECT_EQ(ClockText(At(1996, 12, 25, 23, 59, 0)).Str(), "23:59:00");
}

// The first number of CountryInfo gives the order: 0 is month first, 1 and 2 are day first. The
// second affects the separator: 49 gives dots in either order, while the other codes here give
// dashes for order 0 and slashes for the rest. The year is its last two digits, so 2005 becomes
// 05.
TEST(DateText, FollowsTheCountryOrderAndSeparator) {
    struct Case { CountryInfo info; DateTime dt; const char* want; };
    for (auto c : std::initializer_list<Case>{
             {{0, 1}, At(1996, 12, 25), "12-25-96"},
             {{1, 44}, At(1996, 12, 25), "25/12/96"},
             {{2, 1}, At(1996, 12, 25), "25/12/96"},
             {{1, 49}, At(1996, 12, 25), "25.12.96"},
             {{0, 49}, At(1996, 12, 25), "12.25.96"},
             {{0, 1}, At(2005, 2, 1), "02-01-05"},
             {{1, 1}, At(2005, 2, 1), "01/02/05"},
             {{0, 1}, At(2000, 1, 9), "01-09-00"}}) {
        StartedCalendar s(c.info);
        EXPECT_EQ(s.calendar.DateText(c.dt).Str(), c.want) << c.want;
    }
}

TEST(DateText, BeforeStartupUsesTheUsOrder) {
    VirtualClock clock;
    FixedCountry country({1, 49});
    Calendar calendar(clock, country);
    // The country given here would produce 25.12.96, so the dashes and the month in front show
    // that it has not been read yet.
    EXPECT_EQ(calendar.DateText(At(1996, 12, 25)).Str(), "12-25-96");
}

// Days are numbered from Sunday as 1 to Saturday as 7: 1 January 2024, a Monday, gives 2.
TEST(DayOfWeek, KnownDates) {
    struct Case { DateTime dt; int want; };
    for (auto c : std::initializer_list<Case>{{At(2024, 1, 1), 2},
                                              {At(2099, 12, 31), 5},
                                              {At(2096, 2, 29), 4},
                                              {At(1900, 3, 1), 5},
                                              {At(2000, 1, 1), 7},
                                              {At(2000, 2, 29), 3},
                                              {At(1996, 12, 25), 4}}) {
        EXPECT_EQ(DayOfWeek(c.dt), c.want) << c.dt.year << "-" << c.dt.month << "-" << c.dt.day;
    }
}

TEST(DayOfWeek, MatchesTheCivilCalendarOverItsWholeRange) {
    // 1 March 1900 was a Thursday (5); every day after it moves the weekday on by one.
    VirtualClock clock;
    clock.SetNow(1900, 3, 1);
    int expected = 5;
    for (;;) {
        ClockReading r = clock.Now();
        // The loop covers 1 March 1900 to 31 December 2099. In between, each year divisible by 4
        // is a leap year, 2000 included; 1900 and 2100 are not, and the range ends just short of
        // both exceptions.
        if (r.year == 2100) break;
        DateTime dt = At(r.year, r.month, r.day);
        ASSERT_EQ(DayOfWeek(dt), expected) << r.year << "-" << r.month << "-" << r.day;
        // Steps through 1 to 7 and back to 1: 6 % 7 + 1 is 7, and 7 % 7 + 1 is 1.
        expected = expected % 7 + 1;
        // The clock advances in milliseconds, and 86400000 of them are one day.
        clock.Advance(86400000);
    }
}

// Numbers outside 1 to 7 and language letters other than capital E and H give an empty text, not
// an English fallback.
TEST(WeekdayName, EnglishHebrewAndNothingElse) {
    EXPECT_EQ(WeekdayName(3, 'E').Str(), "Tuesday");
    EXPECT_EQ(WeekdayName(1, 'E').Str(), "Sunday");
    EXPECT_EQ(WeekdayName(7, 'E').Str(), "Saturday");
    EXPECT_EQ(WeekdayName(1, 'H').Str(), "\x8F\x85\x99\x80\x98");
    EXPECT_EQ(WeekdayName(7, 'H').Str(), "\x9A\x81\x99");
    EXPECT_EQ(WeekdayName(3, 'G').Str(), "");
    EXPECT_EQ(WeekdayName(3, 'e').Str(), "");
    EXPECT_EQ(WeekdayName(0, 'E').Str(), "");
    EXPECT_EQ(WeekdayName(8, 'E').Str(), "");
}

// The rule is divisibility by 4 alone, so February 2100 gets 29 days although the civil calendar
// gives it 28. Months outside 1 to 12 give 0.
TEST(DaysInMonth, EveryFourthYearIsLeap) {
    struct Case { DateTime dt; int want; };
    for (auto c : std::initializer_list<Case>{{At(2000, 2, 1), 29}, {At(2100, 2, 1), 29}, {At(2003, 2, 1), 28},
                                              {At(2004, 2, 1), 29}, {At(1997, 1, 1), 31}, {At(1997, 4, 1), 30},
                                              {At(1997, 12, 1), 31}, {At(1997, 11, 1), 30}, {At(1997, 0, 1), 0},
                                              {At(1997, 13, 1), 0}}) {
        EXPECT_EQ(DaysInMonth(c.dt), c.want) << c.dt.year << "-" << c.dt.month;
    }
}

// Each unit that fills up returns to its start and passes one on. The first case runs through all
// of them, from second to year; the later ones stop at the day, hour, minute or second.
TEST(AddSecond, CarriesIntoTheNextDayMonthAndYear) {
    struct Case { DateTime from; DateTime want; };
    for (auto c : std::initializer_list<Case>{
             {At(1999, 12, 31, 23, 59, 59), At(2000, 1, 1, 0, 0, 0)},
             {At(2003, 2, 28, 23, 59, 59), At(2003, 3, 1, 0, 0, 0)},
             {At(2004, 2, 28, 23, 59, 59), At(2004, 2, 29, 0, 0, 0)},
             {At(2004, 2, 29, 23, 59, 59), At(2004, 3, 1, 0, 0, 0)},
             {At(1996, 4, 30, 23, 59, 59), At(1996, 5, 1, 0, 0, 0)},
             {At(1996, 4, 30, 12, 59, 59), At(1996, 4, 30, 13, 0, 0)},
             {At(1996, 4, 30, 12, 30, 59), At(1996, 4, 30, 12, 31, 0)},
             {At(1996, 4, 30, 12, 30, 5), At(1996, 4, 30, 12, 30, 6)}}) {
        StartedCalendar s;
        DateTime dt = c.from;
        s.calendar.AddSecond(dt);
        EXPECT_EQ(dt, c.want) << ClockText(c.from).Str() << " " << c.from.day << "." << c.from.month;
        EXPECT_FALSE(s.calendar.DateOverflow);
    }
}

TEST(AddSecond, SixtyTimesSchedulesOneMinuteAhead) {
    StartedCalendar s;
    DateTime dt = At(2001, 12, 31, 23, 59, 30);
    // The first 30 calls reach midnight and the new year, the other 30 bring the seconds back to
    // 30.
    for (int i = 0; i < 60; ++i) s.calendar.AddSecond(dt);
    EXPECT_EQ(dt, At(2002, 1, 1, 0, 0, 30));
}

TEST(AddDays, StepsThroughEveryDayLikeTheCivilCalendar) {
    StartedCalendar s;
    VirtualClock civil;
    civil.SetNow(1980, 1, 1);
    DateTime dt = At(1980, 1, 1);
    // Both calendars advance one day per pass, and the first difference ends the test. Stopping at
    // 31 December 2099 keeps the last step inside the range, so DateOverflow must stay false
    // throughout.
    while (dt.year < 2099 || dt.month < 12 || dt.day < 31) {
        s.calendar.AddDays(dt, 1);
        civil.Advance(86400000);
        ClockReading r = civil.Now();
        ASSERT_EQ(dt, At(r.year, r.month, r.day)) << r.year << "-" << r.month << "-" << r.day;
        ASSERT_FALSE(s.calendar.DateOverflow);
    }
}

TEST(AddDays, SeveralMonthsAtOnce) {
    StartedCalendar s;
    DateTime dt = At(1996, 1, 31);
    // The day becomes 31 + 61 = 92. Taking off January's 31, February's 29 and March's 31 leaves
    // 1, in April.
    s.calendar.AddDays(dt, 31 + 29 + 1);  // past February 1996
    EXPECT_EQ(dt, At(1996, 4, 1));
    EXPECT_FALSE(s.calendar.DateOverflow);
}

// The step out of 2099 is still carried through to a proper 1 January 2100, with the flag set to
// report it. A date that starts outside the range just has the days added, which leaves day 32.
TEST(AddDays, PastTheLastYearSetsDateOverflow) {
    StartedCalendar s;
    DateTime dt = At(2099, 12, 31, 23, 59, 59);
    s.calendar.AddSecond(dt);
    EXPECT_TRUE(s.calendar.DateOverflow);
    EXPECT_EQ(dt, At(2100, 1, 1, 0, 0, 0));

    // A date already outside 1980..2099 is not stepped.
    dt = At(1979, 12, 31);
    s.calendar.AddDays(dt, 1);
    EXPECT_TRUE(s.calendar.DateOverflow);
    EXPECT_EQ(dt, At(1979, 12, 32));

    // A step that stays in range clears the flag left by the call before, so callers need to read
    // it before the next addition.
    dt = At(1996, 5, 5);
    s.calendar.AddDays(dt, 1);
    EXPECT_FALSE(s.calendar.DateOverflow);
}

TEST(AddMonths, CarriesIntoTheYearAndOverflowsPast2099) {
    StartedCalendar s;
    DateTime dt = At(1996, 11, 15);
    s.calendar.AddMonths(dt, 3);
    EXPECT_EQ(dt, At(1997, 2, 15));
    EXPECT_FALSE(s.calendar.DateOverflow);

    dt = At(1996, 1, 15);
    // Month 1 + 25 = 26; two years of 12 are taken off, leaving February two years later.
    s.calendar.AddMonths(dt, 25);
    EXPECT_EQ(dt, At(1998, 2, 15));

    dt = At(2099, 11, 1);
    s.calendar.AddMonths(dt, 1);
    EXPECT_EQ(dt, At(2099, 12, 1));
    EXPECT_FALSE(s.calendar.DateOverflow);
    s.calendar.AddMonths(dt, 1);
    EXPECT_EQ(dt, At(2100, 1, 1));
    EXPECT_TRUE(s.calendar.DateOverflow);

    // Once past 2099 the month is left above 12.
    s.calendar.AddMonths(dt, 12);
    EXPECT_EQ(dt, At(2100, 13, 1));
    EXPECT_TRUE(s.calendar.DateOverflow);
}

TEST(Calendar, StartupAndReadNowTakeTheClockWithoutHundredths) {
    StartedCalendar s;
    EXPECT_EQ(s.calendar.Now, At(1996, 12, 25, 10, 30, 0));
    s.clock.SetNow(2004, 2, 29, 23, 59, 58);
    // The time is now 23:59:59.99. The fraction is dropped and not rounded, or the reading would
    // move on to 1 March.
    s.clock.Advance(1990);  // 1.99 s later
    EXPECT_EQ(s.calendar.Now, At(1996, 12, 25, 10, 30, 0)) << "Now changes only when read";
    s.calendar.ReadNow();
    EXPECT_EQ(s.calendar.Now, At(2004, 2, 29, 23, 59, 59));
}

// Reads the country only once, at start-up.
class CountingCountry final : public Country {
public:
    CountryInfo Read() override {
        ++reads;
        return {1, 49};
    }
    int reads = 0;
};

TEST(Calendar, ReadsTheCountryOnceAtStartup) {
    VirtualClock clock;
    CountingCountry country;
    Calendar calendar(clock, country);
    calendar.Startup();
    calendar.ReadNow();
    EXPECT_EQ(calendar.DateText(At(1996, 12, 25)).Str(), "25.12.96");
    EXPECT_EQ(calendar.DateText(At(1997, 1, 2)).Str(), "02.01.97");
    // Two date texts and a ReadNow followed Startup, yet the count is still 1, so the order and
    // separator come from the stored settings.
    EXPECT_EQ(country.reads, 1);
}

}  // namespace
}  // namespace qm
