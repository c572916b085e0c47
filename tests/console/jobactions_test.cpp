// Submitting, deactivating and deleting jobs against a qmserver on loopback.
#include "console/jobactions.h"

#include <gtest/gtest.h>

#include "actionsfixture.h"
#include "toolkit/calendar.h"

namespace qm::testing {
namespace {

// The clock stands 30 seconds before midnight on 31 December 2025, and the Now job is set for the
// next full minute. That one minute carries through hour, day, month and year to 1 January 2026,
// 00:00, so a skipped carry shows in its own field.
TEST(SubmitJob, ANowJobAtYearEndIsScheduledInTheNextYearWithItsWeekday) {
    ActionsHarness h;
    h.t.clock.SetNow(2025, 12, 31, 23, 59, 30);
    h.Add(LoggedJob("Year end", JobRecord::kNow));
    ASSERT_TRUE(h.Run([&] { h.actions->SubmitSelectedJob(); }));
    const JobRecord& job = h.Job(1);
    EXPECT_EQ(job.Submitted(), 1);
    EXPECT_EQ(job.ScheduleYear(), 2026);
    EXPECT_EQ(job.ScheduleMonth(), 1);
    EXPECT_EQ(job.ScheduleDay(), 1);
    EXPECT_EQ(job.ScheduleHour(), 0);
    EXPECT_EQ(job.ScheduleMinute(), 0);
    // Thursday counts as 5, which makes Sunday day 1.
    EXPECT_EQ(job.ScheduleWeekday(), 5);  // 1 January 2026 is a Thursday
    EXPECT_EQ(job.bytes[JobRecord::kScheduleWeekday + 1], 0);
    EXPECT_EQ(h.Active(), "Year end,");
}

// Run gives true when the action returns and false when the key script ends while a box still
// waits. No key is typed here, so the result tells a job that was sent from one that was refused.
TEST(SubmitJob, IntegrityJobsGoOnlyWithOnceOrNow) {
    struct Case { std::uint8_t operation, frequency; bool sent; };
    for (auto c : std::initializer_list<Case>{{JobRecord::kMarkIntegrity, JobRecord::kOnce, true},
                                              {JobRecord::kMarkIntegrity, JobRecord::kDaily, false},
                                              {JobRecord::kDeleteIntegrity, JobRecord::kMonthly, false},
                                              {JobRecord::kCheckIntegrity, JobRecord::kHourly, true}}) {
        ActionsHarness h;
        JobRecord job = LoggedJob("Marks", c.frequency);
        job.SetScheduleYear(2030);
        job.SetScheduleMonth(6);
        job.SetScheduleDay(1);
        job.SetOperation(c.operation);
        h.Add(job);
        // A refusal waits in its message box: the script ends there.
        EXPECT_EQ(h.Run([&] { h.actions->SubmitSelectedJob(); }), c.sent) << int(c.frequency);
        EXPECT_EQ(h.Shows("This job can only be submitted with schedulied time Once or Now"), !c.sent);
        EXPECT_EQ(h.Job(1).Submitted(), c.sent ? 1 : 0);
        EXPECT_EQ(h.Active(), c.sent ? "Marks," : "");
    }
}

TEST(SubmitJob, TheMonitoringJobGoesOnlyToAServerThatSupportsIt) {
    for (bool supported : {true, false}) {
        ActionsHarness h([&](server::ServerDescription& d) { d.accessMonitoring = supported; });
        h.jobs.MakeAccessMonitoringJob("FS1");
        EXPECT_EQ(h.Run([&] { h.actions->SubmitSelectedJob(); }), supported);
        EXPECT_EQ(h.Shows("This Job is not supported by Server"), !supported);
        EXPECT_EQ(h.Active(), supported ? "FILE ACCESS MONITORING," : "");
    }
}

// No key is in the script, so Run can only give true if nothing was asked; the unchanged row 12
// shows that no box was left there.
TEST(DeactivateJob, AJobThatIsNotSubmittedAsksNothing) {
    ActionsHarness h;
    h.Add(LoggedJob("Nightly"));
    const std::string before = h.Row(12);
    EXPECT_TRUE(h.Run([&] { h.actions->DeactivateOrDeleteJob(false); }));
    EXPECT_EQ(h.Row(12), before);
    EXPECT_EQ(h.Job(1).Submitted(), 0);
}

TEST(DeactivateJob, TheQuestionStandsInTheErrorBoxWithYesAndNo) {
    ActionsHarness h;
    h.Add(LoggedJob("Nightly"));
    h.Run([&] { h.actions->SubmitSelectedJob(); });
    // Without a key the question stays open and Run gives false, which leaves the box on the page
    // for the checks below.
    EXPECT_FALSE(h.Run([&] { h.actions->DeactivateOrDeleteJob(false); }));
    EXPECT_TRUE(h.Shows("Deactivate Nightly ?"));
    EXPECT_TRUE(h.Shows("Yes"));
    EXPECT_TRUE(h.Shows("No"));
    EXPECT_FALSE(h.Shows("Cancel"));
}

TEST(DeactivateJob, YesDeactivatesOnTheNlmAndNoLeavesTheJobActive) {
    for (bool yes : {true, false}) {
        ActionsHarness h;
        h.Add(LoggedJob("Nightly"));
        h.Run([&] { h.actions->SubmitSelectedJob(); });
        // Enter takes Yes, and Esc counts as No.
        h.t.keyboard.Type(yes ? "\r" : "\x1b");
        ASSERT_TRUE(h.Run([&] { h.actions->DeactivateOrDeleteJob(false); }));
        EXPECT_EQ(h.Job(1).Submitted(), yes ? 0 : 1);
        EXPECT_EQ(h.Active(), yes ? "" : "Nightly,");
        // The captions are back in their slots.
        EXPECT_EQ(h.boxes.ButtonCaptions[0].Str(), "Retry");
        EXPECT_EQ(h.boxes.ButtonCaptions[9].Str(), "Quit");
    }
}

TEST(DeleteJob, DeletingTheLastJobLeavesAnEmptyListAndClearsItsRow) {
    ActionsHarness h;
    h.WriteLogOfTheNlm(LoggedJob("Nightly"), "sys/QM000003.LOG", "log\r\n");
    h.Add(LoggedJob("Nightly"));
    h.Run([&] { h.actions->SubmitSelectedJob(); });
    h.windows.SelectWindow(h.windows.MainWindow);
    // The row is drawn by hand so that there is text to clear; row 3 of the window is screen row 7
    // + 3 = 10, which is checked below.
    h.windows.WriteAt(1, 3, " Nightly", 0x1F);
    h.t.keyboard.Type("\r");
    ASSERT_TRUE(h.Run([&] { h.actions->DeactivateOrDeleteJob(true); }));
    EXPECT_EQ(h.jobs.JobCount(), 0);
    EXPECT_EQ(h.jobs.SelectedRow, 1);
    EXPECT_EQ(h.jobs.TopRow, 1);
    EXPECT_EQ(h.Trimmed(7 + 3, 2, 79), "");
    EXPECT_EQ(h.Active(), "");
    EXPECT_FALSE(h.tmp.Exists("sys/QM000003.LOG"));  // the NLM deleted the job's log
}

TEST(DeleteJob, DeletingTheLastOfTwentyJobsScrollsTheWindowUp) {
    ActionsHarness h;
    for (int i = 1; i <= 20; ++i) {
        char name[8];
        // Two digits keep the text order equal to the number order, so Job 20 is really the last.
        std::snprintf(name, sizeof name, "Job %02d", i);
        h.Add(LoggedJob(name));
    }
    // The window shows 13 rows, here jobs 8 to 20. With 19 jobs left, a top row of 8 would leave
    // its last row blank, so it becomes 7 and the window shows 7 to 19.
    h.jobs.TopRow = 8;
    h.jobs.SelectedRow = 20;
    h.t.keyboard.Type("\r");
    ASSERT_TRUE(h.Run([&] { h.actions->DeactivateOrDeleteJob(true); }));
    EXPECT_EQ(h.jobs.JobCount(), 19);
    EXPECT_EQ(h.jobs.SelectedRow, 19);
    EXPECT_EQ(h.jobs.TopRow, 7);
    EXPECT_EQ(h.Job(19).Description().Str(), "Job 19");
}

TEST(DeleteJob, InAListThatFitsTheWindowTheBarMovesToTheJobAbove) {
    ActionsHarness h;
    for (const char* name : {"A", "B", "C", "D"}) h.Add(LoggedJob(name));
    // The bar is on C; after the deletion it goes to row 2, job B, and not to D, which has moved
    // up into row 3.
    h.jobs.SelectedRow = 3;
    h.t.keyboard.Type("\r");
    ASSERT_TRUE(h.Run([&] { h.actions->DeactivateOrDeleteJob(true); }));
    EXPECT_EQ(h.Descriptions(), "A,B,D");
    EXPECT_EQ(h.jobs.SelectedRow, 2);
    EXPECT_EQ(h.jobs.TopRow, 1);
}

TEST(JobActions, WithoutAnAnswerASubmitFailsAndADeletionKeepsTheJob) {
    ActionsHarness h;
    h.Add(LoggedJob("Nightly"));
    h.Run([&] { h.actions->SubmitSelectedJob(); });
    // The job is submitted while the server runs, and only then is the server stopped. Yes
    // therefore gets no answer, and the job stays in the list, still marked as submitted.
    h.running->Stop();
    h.t.keyboard.Type("\r\r");  // Yes, then the message
    ASSERT_TRUE(h.Run([&] { h.actions->DeactivateOrDeleteJob(true); }));
    EXPECT_EQ(h.Descriptions(), "Nightly");
    EXPECT_EQ(h.Job(1).Submitted(), 1);
    // No key is left, so the failed submit waits in its message. The job's mark drops from 1 to 0,
    // since nothing confirmed this submit.
    EXPECT_FALSE(h.Run([&] { h.actions->SubmitSelectedJob(); }));
    EXPECT_TRUE(h.Shows("Can't communicate with Quillmar.NLM"));
    EXPECT_EQ(h.Job(1).Submitted(), 0);
}

}  // namespace
}  // namespace qm::testing
