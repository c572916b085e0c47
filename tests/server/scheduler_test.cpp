/*
 * Checks when jobs fall due, using fixed times instead of the real clock. NextRun is tested as a
 * plain calculation, while the other Scheduler tests add a job and call DueJobs with times that
 * move forward, since a moment once handed out is used up. The last test covers the calendar
 * functions for leap years and weekdays.
 */
#include "server/jobs/scheduler.h"

#include <gtest/gtest.h>

#include "server/base/serverclock.h"
#include "volumefixture.h"

namespace qm::server {
namespace {

// The casts are needed because brace initialisation refuses to narrow an int to 16 bits.
DateTime T(int y, int mo, int d, int h, int mi, int s = 0) {
    return DateTime{static_cast<std::uint16_t>(y), static_cast<std::uint16_t>(mo), static_cast<std::uint16_t>(d),
                    static_cast<std::uint16_t>(h), static_cast<std::uint16_t>(mi), static_cast<std::uint16_t>(s)};
}

// Builds on ScanJob, so every job here carries the same name, "Daily scan", which later tests use
// to address it. Weekdays run from 1 for Sunday to 7 for Saturday. Fields that a frequency doesn't
// use are passed as 0.
JobRecord Job(std::uint8_t frequency, int y, int mo, int d, int h, int mi, int weekday = 0) {
    JobRecord job = testing::ScanJob();
    job.SetFrequency(frequency);
    job.SetScheduleYear(static_cast<std::uint16_t>(y));
    job.SetScheduleMonth(static_cast<std::uint16_t>(mo));
    job.SetScheduleDay(static_cast<std::uint16_t>(d));
    job.SetScheduleHour(static_cast<std::uint16_t>(h));
    job.SetScheduleMinute(static_cast<std::uint16_t>(mi));
    job.SetScheduleWeekday(static_cast<std::uint16_t>(weekday));
    return job;
}

// Each case asks for the first moment later than the given time. Hourly at minute 15, asked at
// 23:20 on 31 December, has missed 23:15 and gives 00:15 on 1 January. Monthly on the 31st, asked
// after its March run, passes over April and gives 31 May. No moment, or an impossible one, gives
// nullopt.
TEST(Scheduler, NextRunOfEachFrequency) {
    struct Case { const char* what; JobRecord job; DateTime after; std::optional<DateTime> want; };
    const Case cases[] = {
        {"once ahead", Job(JobRecord::kOnce, 2024, 3, 7, 14, 30), T(2024, 3, 1, 0, 0), T(2024, 3, 7, 14, 30)},
        {"once passed", Job(JobRecord::kOnce, 2024, 3, 7, 14, 30), T(2024, 3, 7, 14, 31), std::nullopt},
        {"once on 29 February", Job(JobRecord::kOnce, 2024, 2, 29, 8, 0), T(2024, 1, 1, 0, 0), T(2024, 2, 29, 8, 0)},
        {"once on a day that does not exist", Job(JobRecord::kOnce, 2023, 2, 29, 8, 0), T(2023, 1, 1, 0, 0),
         std::nullopt},
        // The sixth word of a Now job is its weekday (5: a Thursday), never a second.
        {"now at its minute", Job(JobRecord::kNow, 2024, 3, 7, 14, 30, 5), T(2024, 3, 7, 14, 0), T(2024, 3, 7, 14, 30)},
        {"hourly this hour", Job(JobRecord::kHourly, 0, 0, 0, 0, 15), T(2024, 3, 7, 9, 10), T(2024, 3, 7, 9, 15)},
        {"hourly over midnight", Job(JobRecord::kHourly, 0, 0, 0, 0, 15), T(2024, 12, 31, 23, 20),
         T(2025, 1, 1, 0, 15)},
        {"daily tomorrow", Job(JobRecord::kDaily, 0, 0, 0, 2, 0), T(2024, 2, 28, 3, 0), T(2024, 2, 29, 2, 0)},
        {"weekly on Sunday", Job(JobRecord::kWeekly, 0, 0, 0, 22, 0, 1), T(2024, 3, 7, 12, 0),  // a Thursday
         T(2024, 3, 10, 22, 0)},
        {"weekly on Saturday", Job(JobRecord::kWeekly, 0, 0, 0, 22, 0, 7), T(2024, 3, 7, 12, 0),
         T(2024, 3, 9, 22, 0)},
        {"monthly skips a short month", Job(JobRecord::kMonthly, 0, 0, 31, 1, 0), T(2024, 3, 31, 2, 0),
         T(2024, 5, 31, 1, 0)},
        {"monthly 29 in a common year", Job(JobRecord::kMonthly, 0, 0, 29, 1, 0), T(2023, 2, 1, 0, 0),
         T(2023, 3, 29, 1, 0)},
        {"monthly 29 in a leap year", Job(JobRecord::kMonthly, 0, 0, 29, 1, 0), T(2024, 2, 1, 0, 0),
         T(2024, 2, 29, 1, 0)},
        {"no schedule", Job(JobRecord::kNoSchedule, 0, 0, 0, 0, 0), T(2024, 1, 1, 0, 0), std::nullopt},
        {"minute out of range", Job(JobRecord::kDaily, 0, 0, 0, 2, 60), T(2024, 1, 1, 0, 0), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(Scheduler::NextRun(c.job, c.after), c.want) << c.what;
}

TEST(Scheduler, DueJobRunsOnceAtItsMoment) {
    Scheduler scheduler;
    scheduler.Add(Job(JobRecord::kDaily, 0, 0, 0, 2, 0));
    EXPECT_TRUE(scheduler.DueJobs(T(2024, 3, 7, 1, 59, 59)).empty());
    EXPECT_EQ(scheduler.DueJobs(T(2024, 3, 7, 2, 0, 0)).size(), 1u);
    // One second later the job isn't due again: the first call used the moment up.
    EXPECT_TRUE(scheduler.DueJobs(T(2024, 3, 7, 2, 0, 1)).empty());
    // The caller need not ask at the exact second; 3 seconds late still counts.
    EXPECT_EQ(scheduler.DueJobs(T(2024, 3, 8, 2, 0, 3)).size(), 1u);
}

TEST(Scheduler, MissedMomentRunsOnceWithinTheHourAndNotLater) {
    struct Case { DateTime start; std::size_t want; };
    // The limit is one hour, not included: 59 minutes 59 seconds late still runs, a full hour late
    // doesn't.
    for (auto c : {Case{T(2024, 3, 7, 2, 59, 59), 1}, Case{T(2024, 3, 7, 3, 0, 0), 0}}) {
        Scheduler scheduler;
        // Ran the day before, then the server was down over 02:00.
        scheduler.Add(Job(JobRecord::kDaily, 0, 0, 0, 2, 0), T(2024, 3, 6, 2, 0));
        EXPECT_EQ(scheduler.DueJobs(c.start).size(), c.want);
        // Empty in both cases: the late run happens once, and a moment that was too old isn't
        // kept.
        EXPECT_TRUE(scheduler.DueJobs(c.start).empty());
    }
}

TEST(Scheduler, SubmittedJobWhoseMomentJustPassedRunsAtOnce) {
    Scheduler scheduler;
    scheduler.Add(Job(JobRecord::kOnce, 2024, 3, 7, 14, 0));
    // This job has no earlier run to count from, yet it is still run 40 minutes late. At 15:00 the
    // full hour has passed and it is dropped.
    EXPECT_EQ(scheduler.DueJobs(T(2024, 3, 7, 14, 40)).size(), 1u);
    Scheduler late;
    late.Add(Job(JobRecord::kOnce, 2024, 3, 7, 14, 0));
    EXPECT_TRUE(late.DueJobs(T(2024, 3, 7, 15, 0)).empty());
}

TEST(Scheduler, NowJobIsDueAtSecondZeroOfItsMinuteWhateverItsWeekdayWord) {
    // 7 March 2024 is a Thursday, weekday 5. The values 1 and 7 contradict the date and must
    // change nothing.
    for (int weekday : {1, 5, 7}) {
        Scheduler scheduler;
        scheduler.Add(Job(JobRecord::kNow, 2024, 3, 7, 14, 31, weekday));
        EXPECT_TRUE(scheduler.DueJobs(T(2024, 3, 7, 14, 30, 59)).empty()) << weekday;
        EXPECT_EQ(scheduler.DueJobs(T(2024, 3, 7, 14, 31, 0)).size(), 1u) << weekday;
    }
}

TEST(Scheduler, RunningJobSkipsTheMomentThatComesMeanwhile) {
    Scheduler scheduler;
    scheduler.Add(Job(JobRecord::kHourly, 0, 0, 0, 0, 0));
    ASSERT_EQ(scheduler.DueJobs(T(2024, 3, 7, 9, 0)).size(), 1u);
    scheduler.SetRunning("Daily scan", true);
    EXPECT_TRUE(scheduler.DueJobs(T(2024, 3, 7, 10, 0)).empty());
    scheduler.SetRunning("Daily scan", false);
    // The 10:00 moment is lost, not postponed: at 10:01 the run is over and the hour hasn't
    // passed, but nothing is due until 11:00.
    EXPECT_TRUE(scheduler.DueJobs(T(2024, 3, 7, 10, 1)).empty());
    EXPECT_EQ(scheduler.DueJobs(T(2024, 3, 7, 11, 0)).size(), 1u);
}

TEST(Scheduler, RecordReplacedWhileItsRunGoesOnRunsItsMomentAfterTheRun) {
    Scheduler scheduler;
    scheduler.Add(Job(JobRecord::kHourly, 0, 0, 0, 0, 0));
    ASSERT_EQ(scheduler.DueJobs(T(2024, 3, 7, 9, 0)).size(), 1u);
    scheduler.SetRunning("Daily scan", true);
    // Has the same name as the hourly job, so it takes that job's place.
    scheduler.Add(Job(JobRecord::kOnce, 2024, 3, 7, 9, 5));  // resubmitted during the 09:00 run
    // Makes the difference from the test above: the 09:05 moment is kept until the run ends
    // instead of being skipped.
    scheduler.HoldWhileRunning("Daily scan");
    EXPECT_TRUE(scheduler.DueJobs(T(2024, 3, 7, 9, 5)).empty());
    EXPECT_TRUE(scheduler.DueJobs(T(2024, 3, 7, 9, 30)).empty());
    scheduler.SetRunning("Daily scan", false);
    EXPECT_EQ(scheduler.DueJobs(T(2024, 3, 7, 9, 31)).size(), 1u);
    // The moment recorded is the scheduled 09:05, not 09:31, when the job was handed out.
    EXPECT_EQ(scheduler.LastRun("Daily scan"), T(2024, 3, 7, 9, 5));
}

TEST(ServerClock, CalendarArithmeticAcrossLeapDay) {
    EXPECT_EQ(FromSecondNumber(SecondNumber(T(2024, 2, 28, 23, 59, 59)) + 1), T(2024, 2, 29, 0, 0, 0));
    // 2100 divides by 100 but not by 400, so it has no 29 February, while 2024 has one.
    EXPECT_EQ(FromSecondNumber(SecondNumber(T(2100, 2, 28, 23, 59, 59)) + 1), T(2100, 3, 1, 0, 0, 0));
    EXPECT_EQ(WeekdayOf(T(2024, 3, 10, 0, 0)), 1);  // a Sunday
    EXPECT_EQ(WeekdayOf(T(1980, 1, 1, 0, 0)), 3);   // a Tuesday
}

}  // namespace
}  // namespace qm::server
