/*
 * Checks the text of a job list row, built from a job record, the list of frequency names and a
 * calendar. The first test runs one job description through the schedule kinds and compares whole
 * rows, padding included. The second takes a job whose row has no schedule but does carry the
 * submitted mark. Both rely on the same layout: 70 columns of text, then four for the mark and its
 * margin.
 */
#include <gtest/gtest.h>

#include "console/joblistscreen.h"
#include "platform/testing/virtualclock.h"

namespace qm {
namespace {

// Each new node goes in front of the chain and owns the one before it, so the names are given
// backwards: the finished list runs from Once to Now. The count is set by hand and must match the
// names.
OptionList Frequencies() {
    OptionList list;
    std::unique_ptr<OptionNode> chain;
    for (const char* name : {"Now", "Monthly", "Weekly", "Daily", "Hourly", "Once"}) {
        auto node = std::make_unique<OptionNode>();
        node->text = name;
        node->next = std::move(chain);
        chain = std::move(node);
    }
    list.first = std::move(chain);
    list.count = 6;
    return list;
}

TEST(JobRowText, DescribesEveryFrequencyInWords) {
    VirtualClock clock;
    FixedCountry country;
    Calendar calendar(clock, country);
    calendar.Startup();
    const OptionList frequencies = Frequencies();
    struct Case {
        std::uint8_t frequency;
        std::uint16_t day, weekday, hour, minute;
        const char* schedule;
    };
    // Weekdays count from 1 for Sunday, so 2 is Monday. Year and month are the same for all cases
    // and show only in the Once row.
    for (const Case& c : std::initializer_list<Case>{
             {JobRecord::kOnce, 25, 0, 14, 5, "Once on 12-25-96 at 14:05"},
             {JobRecord::kHourly, 0, 0, 0, 15, "Hourly at 15 minutes past every hour"},
             {JobRecord::kHourly, 0, 0, 0, 0, "Hourly at 0 minutes past every hour"},
             {JobRecord::kDaily, 0, 0, 23, 0, "Daily at 23:00"},
             {JobRecord::kWeekly, 0, 2, 2, 30, "Weekly on Monday at 02:30"},
             {JobRecord::kMonthly, 1, 0, 23, 0, "Monthly on the 1st at 23:00"},
             {JobRecord::kMonthly, 2, 0, 8, 0, "Monthly on the 2nd at 08:00"},
             {JobRecord::kMonthly, 3, 0, 8, 0, "Monthly on the 3rd at 08:00"},
             {JobRecord::kMonthly, 21, 0, 8, 0, "Monthly on the 21th at 08:00"},
             {JobRecord::kMonthly, 22, 0, 8, 0, "Monthly on the 22th at 08:00"},
             {JobRecord::kNow, 0, 0, 0, 0, "Now"},
         }) {
        JobRecord job;
        job.SetDescription("NIGHTLY");
        job.SetFrequency(c.frequency);
        job.SetScheduleYear(1996);
        job.SetScheduleMonth(12);
        job.SetScheduleDay(c.day);
        job.SetScheduleWeekday(c.weekday);
        job.SetScheduleHour(c.hour);
        job.SetScheduleMinute(c.minute);
        const Text row = JobRowText(job, frequencies, calendar);
        // One space, seven letters and 21 spaces put the schedule at column 29, counted from 0.
        // The longest one has 36 characters and ends at 65, so the padding to 70 below can't go
        // negative.
        const std::string expected = " NIGHTLY" + std::string(21, ' ') + c.schedule;
        EXPECT_EQ(row.Str(), expected + std::string(70 - expected.size(), ' ') + "    ") << c.schedule;
    }
}

TEST(JobRowText, AccessMonitoringJobShowsItsDescriptionAndTheMarkOnly) {
    VirtualClock clock;
    FixedCountry country;
    Calendar calendar(clock, country);
    JobRecord job = AccessMonitoringJob("FS1");
    job.SetSubmitted(1);
    const Text row = JobRowText(job, Frequencies(), calendar);
    // 1 + 22 + 47 fills the same 70 columns, and the mark takes the first of the last four.
    EXPECT_EQ(row.Str(), " FILE ACCESS MONITORING" + std::string(47, ' ') + "\xFB   ");
}

}  // namespace
}  // namespace qm
