/*
 * Checks the conversions between a date and its count of seconds from 1970, and the month length,
 * date validity and weekday rules, against fixed values.
 */
#include "server/base/serverclock.h"

#include <gtest/gtest.h>

namespace qm::server {
namespace {

// A record may name any year a 16-bit field holds; every one counts and comes back.
TEST(ServerCalendar, SecondsCountFrom1970AndComeBackForEveryYearOfARecord) {
    struct Case { DateTime t; std::int64_t seconds; };
    // 1 March 2000 is 10957 days to the new year plus 31 and 29, and 11017 * 86400 = 951868800.
    // The second before 1970 is -1, so negative counts must round down to the earlier day.
    for (const auto& c : {Case{{1970, 1, 1, 0, 0, 0}, 0}, Case{{2000, 3, 1, 0, 0, 0}, 951868800},
                          Case{{1969, 12, 31, 23, 59, 59}, -1}, Case{{2024, 2, 29, 12, 30, 15}, 1709209815},
                          Case{{0, 1, 1, 0, 0, 0}, -62167219200}, Case{{32768, 1, 1, 0, 0, 0}, 971890963200},
                          Case{{65535, 12, 31, 23, 59, 59}, 2005949145599}}) {
        EXPECT_EQ(SecondNumber(c.t), c.seconds) << c.t.year;
        const DateTime back = FromSecondNumber(c.seconds);
        // The minute has no check of its own below; counting the result again catches a wrong one.
        EXPECT_EQ(SecondNumber(back), c.seconds) << c.t.year;
        EXPECT_EQ(back.year, c.t.year);
        EXPECT_EQ(back.month, c.t.month);
        EXPECT_EQ(back.day, c.t.day);
        EXPECT_EQ(back.hour, c.t.hour);
        EXPECT_EQ(back.second, c.t.second);
    }
}

TEST(ServerCalendar, MonthLengthsAndWeekdaysFollowTheGregorianRules) {
    EXPECT_EQ(DaysInMonth(2023, 2), 28);
    EXPECT_EQ(DaysInMonth(2024, 2), 29);
    EXPECT_EQ(DaysInMonth(1900, 2), 28);
    EXPECT_EQ(DaysInMonth(40000, 2), 29);
    EXPECT_EQ(DaysInMonth(65500, 2), 28);
    EXPECT_EQ(DaysInMonth(2024, 13), 0);
    EXPECT_FALSE(IsValidDate(2023, 2, 29));
    EXPECT_TRUE(IsValidDate(2024, 12, 31));
    EXPECT_FALSE(IsValidDate(2024, 4, 31));
    EXPECT_FALSE(IsValidDate(2024, 0, 1));
    EXPECT_EQ(WeekdayOf({2024, 3, 7, 9, 0, 0}), 5);   // a Thursday
    EXPECT_EQ(WeekdayOf({1970, 1, 4, 0, 0, 0}), 1);   // a Sunday
    // 400 years are 146097 days, exactly 20871 weeks, so the weekday repeats.
    EXPECT_EQ(WeekdayOf({40024, 3, 7, 0, 0, 0}), 5);  // 38000 years on: whole 400-year cycles
}

}  // namespace
}  // namespace qm::server
