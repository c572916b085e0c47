// The scheduling dialog as the user sees it: which fields a frequency shows, the ranges
// of the numbers, the day kept inside its month, and the keys between the fields.
#include "editor/schedule.h"

#include <gtest/gtest.h>

#include "support/editorfixture.h"

namespace qm::testing {
namespace {

// The dialog works on the job in the edit buffer, so these tests fill the buffer and call
// ScheduleJob without opening the form. The number of tabs depends on the frequency, because the
// cursor passes over fields that the frequency does not use.
class ScheduleTest : public EditorTest {
protected:
    void SetUp() override {
        Start();
        Buffer() = DefaultJob();
    }
    // Hour, minute and weekday get fixed values, so that a test can tell whether fields it did not
    // edit were left alone. Nothing is checked here, which lets a test start from a date such as
    // 31 April.
    void Schedule(std::uint8_t frequency, std::uint16_t year, std::uint16_t month, std::uint16_t day) {
        JobRecord& job = Buffer();
        job.SetFrequency(frequency);
        job.SetScheduleYear(year);
        job.SetScheduleMonth(month);
        job.SetScheduleDay(day);
        job.SetScheduleHour(10);
        job.SetScheduleMinute(15);
        job.SetScheduleWeekday(2);
    }
    // Runs the dialog; true when it stopped waiting for a key.
    bool Run() {
        try {
            schedule->ScheduleJob();
        } catch (const KeyScriptEnded&) {
            return true;
        }
        return false;
    }
    // A row of the dialog, inner columns.
    std::string DialogRow(int row) const {
        return ui.Row(scheduleWindow.top + row, scheduleWindow.left + 1, scheduleWindow.right - 1);
    }
    // The inner column of the cursor in the dialog, and its row.
    int CursorColumn() const { return ui.t.page.cursorColumn - scheduleWindow.left; }
    int CursorRow() const { return ui.t.page.cursorRow - scheduleWindow.top; }
    const JobRecord& Job() { return Buffer(); }
};

TEST_F(ScheduleTest, OnceShowsEveryFieldButTheWeekday) {
    Schedule(JobRecord::kOnce, 2026, 7, 4);
    ASSERT_TRUE(Run());
    EXPECT_NE(ui.Row(scheduleWindow.top).find(" Job Scheduling "), std::string::npos);
    // The marker before the bracket shows that the cursor starts on the frequency.
    EXPECT_EQ(DialogRow(2).substr(0, 23), "   Frequency.\x10[Once   ]");
    EXPECT_EQ(DialogRow(4).substr(0, 36), "   Time       Hour 10 : Minute 15   ");
    EXPECT_EQ(DialogRow(6).substr(0, 43), "   Date       Day 04 / Month 07 / Year 2026");
    EXPECT_EQ(DialogRow(8).substr(0, 25), "   Day........[         ]");
    EXPECT_EQ(ui.Row(25).substr(0, 14), "1Help 10Accept");
}

TEST_F(ScheduleTest, OnceToHourlyHidesFieldsAndTabGoesToMinute) {
    Schedule(JobRecord::kOnce, 2026, 7, 4);
    // The space steps to the next frequency. An hourly job has no use for the hour, so the tab
    // passes it and stops at the minute, whose first digit is in column 32.
    Keys().Type(" \t");  // Once -> Hourly, then on
    ASSERT_TRUE(Run());
    EXPECT_EQ(Job().Frequency(), JobRecord::kHourly);
    EXPECT_EQ(DialogRow(4).substr(0, 36), "   Time       Hour    : Minute 15   ");
    EXPECT_EQ(DialogRow(6).substr(0, 43), "   Date       Day    / Month    / Year     ");
    EXPECT_EQ(CursorRow(), 4);
    EXPECT_EQ(CursorColumn(), 32);
}

TEST_F(ScheduleTest, NowReachesOnlyTheFrequency) {
    Schedule(JobRecord::kNow, 2026, 7, 4);
    Keys().Type("\t\t").Extended(key::Down).Extended(key::Up);
    ASSERT_TRUE(Run());
    EXPECT_EQ(Job().Frequency(), JobRecord::kNow);
    EXPECT_EQ(DialogRow(4).substr(0, 36), "   Time       Hour    : Minute      ");
    // Still on the frequency field: its markers stand beside it.
    EXPECT_EQ(DialogRow(2).substr(13, 1), "\x10");
}

TEST_F(ScheduleTest, MonthChangeKeepsTheDayInsideTheMonth) {
    struct Case { std::uint16_t year; std::uint16_t wantDay; };
    for (const auto c : {Case{2028, 29}, Case{2027, 28}}) {
        Schedule(JobRecord::kOnce, c.year, 1, 31);
        // Frequency, Hour, Minute, Day kept, then the month typed as 2.
        Keys().Type("\t\t\t\t2\t").Extended(key::F10);
        EXPECT_FALSE(Run());
        EXPECT_EQ(Job().ScheduleMonth(), 2);
        EXPECT_EQ(Job().ScheduleDay(), c.wantDay) << c.year;
    }
}

TEST_F(ScheduleTest, EditingOnlyTheHourClampsDay31OfApril) {
    Schedule(JobRecord::kOnce, 2026, 4, 31);
    Keys().Type("\t11\t").Extended(key::F10);
    EXPECT_FALSE(Run());
    EXPECT_EQ(Job().ScheduleHour(), 11);
    EXPECT_EQ(Job().ScheduleDay(), 30);
}

TEST_F(ScheduleTest, OnceDayRangeFollowsTheStoredMonth) {
    Schedule(JobRecord::kOnce, 2026, 6, 10);
    // Three tabs reach the day. June has 30 days, so 31 is refused and the stored 10 remains.
    Keys().Type("\t\t\t31\t");
    ASSERT_TRUE(Run());
    EXPECT_TRUE(Shows("Number out of range! (1 - 30)"));
    EXPECT_EQ(Job().ScheduleDay(), 10);
}

TEST_F(ScheduleTest, MonthlyKeepsDay31WhateverTheMonth) {
    Schedule(JobRecord::kMonthly, 2026, 2, 10);
    Keys().Type("\t\t\t31\t").Extended(key::F10);
    EXPECT_FALSE(Run());
    EXPECT_EQ(Job().ScheduleDay(), 31);
    EXPECT_EQ(Job().ScheduleMonth(), 2);
}

TEST_F(ScheduleTest, YearIsLimitedToTheCurrentYearAnd2099) {
    struct Case { const char* typed; bool refused; std::uint16_t want; };
    for (const auto c : {Case{"2025", true, 2026}, Case{"2100", true, 2026}, Case{"2099", false, 2099},
                         Case{"2026", false, 2026}}) {
        Schedule(JobRecord::kOnce, 2026, 6, 10);
        Keys().Type("\t\t\t\t\t").Type(c.typed).Type("\t");
        if (c.refused) Keys().Type("\x1b");  // Quit the range box
        else Keys().Extended(key::F10);
        EXPECT_FALSE(Run()) << c.typed;
        EXPECT_EQ(Job().ScheduleYear(), c.want) << c.typed;
    }
}

TEST_F(ScheduleTest, UpOnAWeeklyFrequencyGoesToTheWeekdayAndStoresIt) {
    Schedule(JobRecord::kWeekly, 2026, 6, 10);
    Keys().Extended(key::Up).Type("W").Extended(key::F10);
    EXPECT_FALSE(Run());
    EXPECT_EQ(Job().ScheduleWeekday(), 4);  // Wednesday
    EXPECT_EQ(Job().ScheduleHour(), 10);
    EXPECT_EQ(Job().ScheduleMinute(), 15);
    EXPECT_EQ(Job().ScheduleDay(), 10);
}

TEST_F(ScheduleTest, LetterSStepsFromWednesdayToSaturdayThenSunday) {
    struct Case { const char* typed; std::uint16_t want; };
    for (const auto c : {Case{"S", 7}, Case{"SS", 1}}) {
        Schedule(JobRecord::kWeekly, 2026, 6, 10);
        Buffer().SetScheduleWeekday(4);
        Keys().Extended(key::Up).Type(c.typed).Extended(key::F10);
        EXPECT_FALSE(Run());
        EXPECT_EQ(Job().ScheduleWeekday(), c.want) << c.typed;
    }
}

TEST_F(ScheduleTest, EscKeepsWhatWasStoredBefore) {
    Schedule(JobRecord::kDaily, 2026, 6, 10);
    // The tab after 08 leaves the hour field and stores it. Esc then ends the dialog without
    // taking back what is already stored, so the hour stays 8.
    Keys().Type("\t08\t").Type("\x1b");
    EXPECT_FALSE(Run());
    EXPECT_EQ(Job().ScheduleHour(), 8);
    EXPECT_EQ(Job().ScheduleMinute(), 15);
    EXPECT_EQ(Job().Frequency(), JobRecord::kDaily);
}

}  // namespace
}  // namespace qm::testing

namespace qm::testing {
namespace {

// A help file whose topic n reads "Topic n".
std::string NumberedHelpFile(std::uint16_t topics) {
    // The file starts with a table of two-byte entries, one for each topic number, and the texts
    // follow it. Entry 0 stays zero, and the highest topic is one less than the argument.
    std::string file(static_cast<std::size_t>(topics) * 2, '\0');
    for (std::uint16_t topic = 1; topic < topics; ++topic) {
        while (file.size() % 16) file.push_back('\0');
        // An entry counts in units of 16 bytes, so each text has to start on such a boundary. For
        // 30 topics the table takes 60 bytes and is padded to 64, which gives topic 1 the value 4.
        const auto paragraph = static_cast<std::uint16_t>(file.size() / 16);
        // The low byte comes first.
        file[2u * topic] = static_cast<char>(paragraph & 0xFF);
        file[2u * topic + 1] = static_cast<char>(paragraph >> 8);
        file += "Topic " + std::to_string(topic);
        file.push_back('\0');
    }
    return file;
}

TEST_F(ScheduleTest, F1ShowsTheHelpTopicOfTheField) {
    tmp.Write("c/QM/VERAZ.HLP", NumberedHelpFile(30));
    struct Case { int tabs; const char* topic; };
    for (const auto c : {Case{0, "Topic 22"}, Case{1, "Topic 23"}, Case{2, "Topic 24"}, Case{3, "Topic 25"},
                         Case{4, "Topic 26"}, Case{5, "Topic 27"}}) {
        Schedule(JobRecord::kOnce, 2026, 6, 10);
        ui.t.page.Clear(0x07);
        Tabs(c.tabs).Extended(key::F1);
        ASSERT_TRUE(Run());
        EXPECT_TRUE(Shows(c.topic)) << c.tabs;
        Keys().Type("\x1b");  // closes the help, then leaves the dialog
        EXPECT_FALSE(Run());
    }
    Schedule(JobRecord::kWeekly, 2026, 6, 10);
    Keys().Extended(key::Up).Extended(key::F1);
    ASSERT_TRUE(Run());
    EXPECT_TRUE(Shows("Topic 28"));
}

TEST_F(EditorTest, F1OnTheFormShowsTheTopicOfTheRow) {
    Start();
    tmp.Write("c/QM/VERAZ.HLP", NumberedHelpFile(30));
    struct Case { int tabs; const char* topic; };
    for (const auto c : {Case{0, "Topic 1 "}, Case{1, "Topic 2 "}, Case{3, "Topic 4 "}, Case{5, "Topic 6 "},
                         Case{6, "Topic 7 "}, Case{7, "Topic 8 "}, Case{8, "Topic 10 "}, Case{10, "Topic 12 "},
                         Case{11, "Topic 13 "}, Case{12, "Topic 14 "}}) {
        ui.t.page.Clear(0x07);
        Tabs(c.tabs).Extended(key::F1);
        ASSERT_TRUE(EditUntilKeysEnd(false));
        EXPECT_TRUE(Shows(c.topic)) << c.tabs;
    }
}

}  // namespace
}  // namespace qm::testing
