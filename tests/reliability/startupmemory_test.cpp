// The console's start-up with the Nth heap request refused, for every N up to the first
// start that needs no more: each run ends in one of the program's answers to a lack of
// memory, or reaches the job list screen.
#include <gtest/gtest.h>

#include <map>

#include "reliability/reliabilityfixture.h"

namespace qm {
namespace {

using testing::ConsoleHarness;
using testing::NamedJob;

TEST(StartupWithoutMemory, EveryRefusedRequestEndsInAMemoryAnswerOrReachesTheList) {
    std::map<std::string, int> outcomes;
    for (int n = 1;; ++n) {
        ConsoleHarness h({{"FS1", ""}}, {{'F', "FS1", ""}});
        h.WriteListFile("FS1", {NamedJob("Alpha"), NamedJob("Beta"), NamedJob("Gamma")});
        h.Watch({"VERAZ - Not enough memory.", "Not enough memory."});
        h.t.allocator.FailAt(n);
        // Q takes Quit in whichever box asks.
        h.t.keyboard.Type("Q");
        const int code = h.Run();
        const bool hit = h.t.allocator.requests >= n;
        std::string outcome;
        if (code == 8 && h.t.out.written == "Out of memory.\n") outcome = "halt";
        else if (code == 8 && h.Seen("VERAZ - Not enough memory.")) outcome = "veraz";
        else if (code == 0 && h.Seen("Not enough memory.")) outcome = "list memory";
        else if (code == -1 && h.ListRow(1) == "Alpha                       Daily at 02:30") outcome = "list";
        else outcome = "code " + std::to_string(code) + " out '" + h.t.out.written + "' row " + h.ListRow(1);
        if (!hit) {
            EXPECT_EQ(outcome, "list") << "the start without a failure";
            break;
        }
        EXPECT_TRUE(outcome == "halt" || outcome == "veraz" || outcome == "list memory") << "N=" << n << ": " << outcome;
        ++outcomes[outcome];
    }
    // The window save areas and the drive lists halt, the option lists report for VERAZ,
    // the job list's nodes ask Continue or Quit.
    EXPECT_GT(outcomes["halt"], 0);
    EXPECT_GT(outcomes["veraz"], 0);
    EXPECT_GT(outcomes["list memory"], 0);
}

}  // namespace
}  // namespace qm
