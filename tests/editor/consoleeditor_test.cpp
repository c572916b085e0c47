// The job editor reached from the console's job list, on a qmserver on loopback.
#include <gtest/gtest.h>

#include "console/consolefixture.h"

namespace qm {
namespace {

using testing::ConsoleHarness;
using testing::NamedJob;

TEST(ConsoleJobEditor, InsAddsAJobThatEnterOpensAgain) {
    ConsoleHarness h({{"FS1", ""}}, {{'F', "FS1", ""}});
    h.WriteListFile("FS1", {NamedJob("ALPHA")});
    h.t.keyboard.Extended(scan::Ins).Type("NIGHTLY").Extended(scan::F10).Extended(scan::F10).Type("N");
    h.t.keyboard.Extended(scan::Down).Type("\r");
    EXPECT_EQ(h.Run(), -1);
    ASSERT_EQ(h.console->jobs.JobCount(), 2);
    EXPECT_EQ(h.console->jobs.FindJob(2)->record.Description(), "NIGHTLY");
    // The form of the second job, its description in the edit field.
    EXPECT_NE(h.t.page.RowText(6).find("NIGHTLY"), std::string::npos);
    EXPECT_NE(h.t.page.RowText(9).find("QM000001.LOG"), std::string::npos);
}

TEST(ConsoleJobEditor, F4OnSendMessageOpensTheRecipientsScreenWhoseNamesTheJobKeeps) {
    ConsoleHarness h({{"FS1", ""}}, {{'F', "FS1", ""}});
    // Description, then Tab past Volume, Starting Path, Log File and Append Log File.
    h.t.keyboard.Extended(scan::Ins).Type("MAIL\t\t\t\t\tY").Extended(scan::F4);
    h.t.keyboard.After(1).Extended(scan::Ins).Type("bob\r");
    h.t.keyboard.After(1).Extended(scan::Ins).Type("ann\r");
    h.t.keyboard.After(1).Type("\x1b\r");  // Esc, "Save data?" Yes
    h.t.keyboard.After(1).Extended(scan::F10).Extended(scan::F10).Type("N");
    EXPECT_EQ(h.Run(), -1);
    ASSERT_EQ(h.console->jobs.JobCount(), 1);
    const JobRecord& job = h.console->jobs.FindJob(1)->record;
    EXPECT_EQ(job.SendMessage(), 1);
    EXPECT_EQ(job.Recipient(1), "BOB");
    EXPECT_EQ(job.Recipient(2), "ANN");
    EXPECT_EQ(job.Recipient(3), "");
}

}  // namespace
}  // namespace qm
