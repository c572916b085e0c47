// The job editor reached from the console's job list, on a qmserver on loopback.
#include <gtest/gtest.h>

#include "support/consolefixture.h"

namespace qm {
namespace {

using testing::ConsoleHarness;
using testing::NamedJob;

// Stops the server the moment the page shows a text: the console has connected, and the
// next request finds nobody.
class StopServerWhenShown final : public Display {
public:
    StopServerWhenShown(ConsoleHarness& h, std::string text) : h_(h), text_(std::move(text)) {}
    void Present(const TextPage& page) override {
        h_.watching.Present(page);
        for (int row = 1; row <= 25 && !stopped_; ++row) {
            if (page.RowText(row).find(text_) == std::string::npos) continue;
            h_.running[0]->Stop();
            stopped_ = true;
        }
    }

private:
    ConsoleHarness& h_;
    std::string text_;
    bool stopped_ = false;
};

TEST(ConsoleJobEditor, InsAddsAJobThatEnterOpensAgain) {
    ConsoleHarness h({{"FS1", ""}}, {{'F', "FS1", ""}});
    h.WriteListFile("FS1", {NamedJob("ALPHA")});
    h.t.keyboard.Extended(key::Ins).Type("NIGHTLY").Extended(key::F10).Extended(key::F10).Type("N");
    h.t.keyboard.Extended(key::Down).Type("\r");
    EXPECT_EQ(h.Run(), -1);
    ASSERT_EQ(h.console->jobs.JobCount(), 2);
    EXPECT_EQ(h.console->jobs.FindJob(2)->record.Description(), "NIGHTLY");
    // The form of the second job, its description in the edit field.
    EXPECT_NE(h.t.page.RowText(6).find("NIGHTLY"), std::string::npos);
    EXPECT_NE(h.t.page.RowText(9).find("QM000001.LOG"), std::string::npos);
}

// A submit that the console refuses or that cannot reach the NLM ends in a message box;
// the job is then not stored: a new job is not added, a changed job keeps what it had.
TEST(ConsoleJobEditor, ANewJobRefusedForItsScheduleIsNotAdded) {
    ConsoleHarness h({{"FS1", ""}}, {{'F', "FS1", ""}});
    h.Watch({"This job can only be submitted with schedulied time Once or Now"});
    // Operation Delete Integrity, then F10 opens the schedule: Frequency Daily.
    h.t.keyboard.Extended(key::Ins).Type("INTEGRITY\t\t\t\t\t\tD").Extended(key::F10);
    h.t.keyboard.Type("D").Extended(key::F10).Type("Y\r");
    EXPECT_EQ(h.Run(), -1);
    EXPECT_TRUE(h.Seen("This job can only be submitted with schedulied time Once or Now"));
    EXPECT_EQ(h.console->jobs.JobCount(), 0);
}

TEST(ConsoleJobEditor, ANewNowJobForAServerThatIsDownIsNotAdded) {
    ConsoleHarness h({{"FS1", ""}}, {{'F', "FS1", ""}});
    StopServerWhenShown stopper(h, "Submit Job?");
    h.display = &stopper;
    h.Watch({"Can't communicate with Quillmar.NLM"});
    h.t.keyboard.Extended(key::Ins).Type("NOW").Extended(key::F10).Type("N").Extended(key::F10).Type("Y\r");
    h.t.keyboard.Type("\x1by");
    EXPECT_EQ(h.Run(), 0);
    EXPECT_TRUE(h.Seen("Can't communicate with Quillmar.NLM"));
    EXPECT_EQ(h.ListFileDescriptions("FS1"), "none");
}

TEST(ConsoleJobEditor, AChangedJobThatCouldNotBeSubmittedKeepsItsValuesInTheListFile) {
    ConsoleHarness h({{"FS1", ""}}, {{'F', "FS1", ""}});
    JobRecord alpha = NamedJob("ALPHA");
    alpha.SetVolume("SYS:");
    h.WriteListFile("FS1", {alpha});
    StopServerWhenShown stopper(h, "Submit Job?");
    h.display = &stopper;
    h.Watch({"Can't communicate with Quillmar.NLM"});
    h.t.keyboard.Type("\r\tDATA:").Extended(key::F10).Extended(key::F10).Type("Y\r");
    h.t.keyboard.Type("\x1by");
    EXPECT_EQ(h.Run(), 0);
    EXPECT_TRUE(h.Seen("Can't communicate with Quillmar.NLM"));
    const std::vector<JobRecord> saved = h.ListFileJobs("FS1");
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].Description().Str(), "ALPHA");
    EXPECT_EQ(saved[0].Volume().Str(), "SYS:");
}

}  // namespace
}  // namespace qm
