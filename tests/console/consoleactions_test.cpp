// The job actions, the result window and the log viewer reached from the job list
// screen of the whole console.
#include <gtest/gtest.h>

#include "support/consolefixture.h"

namespace qm {
namespace {

using testing::ConsoleHarness;
using testing::NamedJob;

// The server, volume, start path and log name together point at the file that the F2 test writes
// as FS1sys/QM000003.LOG, so change them together.
JobRecord JobWithLog(std::string_view description) {
    JobRecord job = NamedJob(description);
    job.SetServerName("FS1");
    job.SetVolume("SYS:");
    job.SetStartPath("\\");
    job.SetLogFile("QM000003.LOG");
    job.SetOperation(JobRecord::kScanPrograms);
    job.SetAction(JobRecord::kScanOnly);
    return job;
}

// Down moves the bar to row 2 before F3. Row 1 must stay blank, which shows that the mark follows
// the selection and not the first job.
TEST(ConsoleActions, F3SubmitsTheSelectedJobAndItsRowGetsTheMark) {
    ConsoleHarness h({{"FS1", ""}}, {{'F', "FS1", ""}});
    h.WriteListFile("FS1", {JobWithLog("A"), JobWithLog("B")});
    h.t.keyboard.Extended(key::Down).Extended(key::F3);
    EXPECT_EQ(h.Run(), -1);
    EXPECT_EQ(h.Mark(1), ' ');
    EXPECT_EQ(h.Mark(2), '\xFB');
}

// Two harnesses are needed: the first script stops while the viewer is still open, so its page and
// the dropped list can be checked, and the second adds Esc to come back.
TEST(ConsoleActions, F2ShowsTheLogAndTheListComesBackWithItsSelection) {
    ConsoleHarness h({{"FS1", ""}}, {{'F', "FS1", ""}});
    h.tmp.Write("FS1sys/QM000003.LOG", "first line\r\nsecond line\r\n");
    h.WriteListFile("FS1", {JobWithLog("A"), JobWithLog("B")});
    h.t.keyboard.Extended(key::Down).Extended(key::F2);
    EXPECT_EQ(h.Run(), -1);
    EXPECT_EQ(h.Row(6, 2, 12), "first line ");
    EXPECT_EQ(h.console->jobs.JobCount(), 0);  // dropped for the viewer

    ConsoleHarness back({{"FS1", ""}}, {{'F', "FS1", ""}});
    back.tmp.Write("FS1sys/QM000003.LOG", "first line\r\n");
    back.WriteListFile("FS1", {JobWithLog("A"), JobWithLog("B")});
    back.t.keyboard.Extended(key::Down).Extended(key::F2).Type("\x1b");
    EXPECT_EQ(back.Run(), -1);
    EXPECT_EQ(back.console->jobs.JobCount(), 2);
    // A fresh list starts at row 1, so 2 here shows that the selection was carried across the
    // reload.
    EXPECT_EQ(back.console->jobs.SelectedRow, 2);
    EXPECT_EQ(back.ListFileDescriptions("FS1"), "A,B");
    EXPECT_NE(back.Bar().find("1Help"), std::string::npos);
}

}  // namespace
}  // namespace qm
