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

}  // namespace
}  // namespace qm
