// The screens that keep lists on the heap, with the Nth request refused for every N:
// what the user is shown, that the data stay as they were, and (under LeakSanitizer)
// that nothing built before the refusal is left behind.
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "support/actionsfixture.h"
#include "support/editorfixture.h"
#include "netware/userchooser.h"
#include "platform/programexit.h"
#include "support/recipientsfixture.h"
#include "reliability/reliabilityfixture.h"
#include "support/loopback.h"
#include "toolkit/reportlist.h"
#include "support/toolkitfixture.h"
#include "support/testkeys.h"

namespace qm::testing {
namespace {

struct EditorRig : EditorTest {
    EditorRig() { Start(); }
    void TestBody() override {}
    using EditorTest::AddJob;
    using EditorTest::EditUntilKeysEnd;
    using EditorTest::jobs;
    using EditorTest::Keys;
    using EditorTest::Shows;
    using EditorTest::ui;
};

std::string Descriptions(JobList& list) {
    std::string out;
    for (int k = 1; k <= list.JobCount(); ++k) out += (k > 1 ? "," : "") + list.FindJob(k)->record.Description().Str();
    return out;
}

// The memory requests of a new job's editing up to the question "Submit Job?".
int RequestsUntilTheSubmitQuestion() {
    EditorRig rig;
    rig.AddJob("ALPHA");
    rig.AddJob("OMEGA");
    rig.ui.t.allocator.FailAt(0);  // counts from here on and refuses nothing
    rig.Keys().Type("MIDDLE").Extended(key::F10).Extended(key::F10);
    EXPECT_TRUE(rig.EditUntilKeysEnd(false));
    EXPECT_TRUE(rig.Shows("Submit Job?"));
    return rig.ui.t.allocator.requests;
}

TEST(StoringANewJobWithoutMemory, ShowsNotEnoughMemoryAndLeavesTheListAsItWas) {
    const int asked = RequestsUntilTheSubmitQuestion();
    for (int n = 1;; ++n) {
        SCOPED_TRACE("N=" + std::to_string(n));
        EditorRig rig;
        rig.AddJob("ALPHA");
        rig.AddJob("OMEGA");
        // Memory runs out only once the job is about to be stored: after the question.
        rig.ui.t.allocator.FailAt(asked + n);
        rig.Keys().Type("MIDDLE").Extended(key::F10).Extended(key::F10).Type("N");
        ASSERT_TRUE(rig.EditUntilKeysEnd(false) || rig.ui.t.allocator.requests < asked + n);
        if (rig.ui.t.allocator.requests < asked + n) {
            EXPECT_EQ(Descriptions(rig.jobs), "ALPHA,MIDDLE,OMEGA");
            break;
        }
        // The box waits for its key, over a list that is as it was.
        EXPECT_TRUE(rig.Shows("Not enough memory."));
        EXPECT_EQ(Descriptions(rig.jobs), "ALPHA,OMEGA");
        EXPECT_EQ(rig.ui.shared.IoError, 8);
    }
}

TEST(RecipientsWithoutMemory, EachRefusedNameShowsOutOfMemoryAndLeavesAnEmptyList) {
    const std::string file = RecipientsBase::Record("ANN") + RecipientsBase::Record("BOB") +
                             RecipientsBase::Record("CAY") + RecipientsBase::Record("DAN");
    for (int n = 1;; ++n) {
        SCOPED_TRACE("N=" + std::to_string(n));
        for (const bool keyTyped : {false, true}) {
            RecipientsBase rig;
            rig.tmp.Write("c/qm/QMMSG.TMP", file);
            RecipientList list;
            rig.k.t.allocator.FailAt(n);
            if (keyTyped) rig.k.t.keyboard.Type("\r");
            bool waited = false;
            try {
                rig.recipients->LoadRecipients(list);
            } catch (const KeyScriptEnded&) {
                waited = true;
            }
            if (rig.k.t.allocator.requests < n) {
                EXPECT_EQ(list.nodes.size(), 4u);
                EXPECT_FALSE(waited);
                return;
            }
            if (!keyTyped) {
                EXPECT_TRUE(waited);
                EXPECT_TRUE(PageShows(rig.k.t.page, "Out of memory!"));
                continue;
            }
            EXPECT_FALSE(waited);
            EXPECT_TRUE(rig.k.t.keyboard.Finished());
            EXPECT_TRUE(list.nodes.empty());
            EXPECT_FALSE(PageShows(rig.k.t.page, "Out of memory!"));
            // The working file is left for the next try.
            EXPECT_EQ(rig.Working(), file);
        }
    }
}

server::ServerDescription ServerWithUsers() {
    std::string error;
    auto d = server::ParseServerDescription(
        "server FS1\nlisten 127.0.0.1:0\nnetwork 00000001\nuser MARY\nuser JOHN\nuser ADMIN\nuser JOE\n"
        "connection 3 ADMIN 127.0.0.1:4003" QM_TEST_KEY "\nconnection 4 - 127.0.0.1:4004" QM_TEST_KEY "\n",
        "test", error);
    if (!d) throw std::runtime_error(error);
    return *d;
}

TEST(UserChooserWithoutMemory, ARefusedNameGivesNoChoiceAndRestoresTheScreen) {
    RunningServer server{ServerWithUsers()};
    Workstation ws{{{"FS1", server->NcpPort()}}};
    int unchosen = 0;
    for (int n = 1;; ++n) {
        SCOPED_TRACE("N=" + std::to_string(n));
        Toolkit k;
        k.Start();
        NetworkUsers users{k.toolkit,
                           *ws.services, k.boxes};
        const TextPage before = k.t.page;
        Text name("JO");
        k.t.allocator.FailAt(n);
        // Enter closes the box for the connection table if it comes, and Enter chooses.
        k.t.keyboard.After(1).Type("\r").After(1).Type("\r");
        bool waited = false, chosen = false;
        try {
            chosen = users.ChooseUser(name, "FS1");
        } catch (const KeyScriptEnded&) {
            waited = true;
        }
        EXPECT_FALSE(waited);
        if (k.t.allocator.requests < n) {
            EXPECT_TRUE(chosen);
            EXPECT_EQ(name, "JOE");
            break;
        }
        unchosen += chosen ? 0 : 1;
        // Either the users' list was whole (the refusal hit the connection table, after its
        // box) or no name is chosen from it.
        EXPECT_EQ(name, chosen ? "JOE" : "JO");
        for (int row = 1; row <= 24; ++row) EXPECT_EQ(k.t.page.RowText(row), before.RowText(row)) << row;
    }
    EXPECT_GT(unchosen, 0) << "no refusal reached the users' list";
}

// A report list of names whose items are made one by one.
class NamesList final : public ReportList {
public:
    explicit NamesList(Toolkit& k) : ReportList(k.toolkit) {}
    bool Compare(void* a, void* b) override { return *static_cast<std::string*>(a) > *static_cast<std::string*>(b); }
    bool Matches(void*) override { return false; }
    void HandleKey() override {}
};

TEST(ReportListWithoutMemory, ARefusedItemClearsTheListWithError8AndTheListWorksAgain) {
    const std::deque<std::string> names = {"ONE", "TWO", "THREE", "FOUR", "FIVE"};
    for (int n = 1;; ++n) {
        SCOPED_TRACE("N=" + std::to_string(n));
        Toolkit k;
        k.Start();
        NamesList list(k);
        ASSERT_TRUE(list.Init(10, 0, 0, k.windows.ListWindow, " T ", listopt::CursorBar));
        k.t.allocator.FailAt(n);
        bool refused = false;
        std::deque<std::string> data = names;
        for (auto& d : data) {
            const bool added = n % 2 ? list.Add(d, 0, &d) : list.Insert(list.Count() + 1, d, 0, &d);
            if (!added) {
                refused = true;
                break;
            }
        }
        if (!refused) {
            EXPECT_EQ(list.Count(), 5);
            break;
        }
        EXPECT_EQ(k.shared.IoError, 8);
        if (n % 2) {
            // A refused Add drops the whole list.
            EXPECT_EQ(list.Count(), 0);
            EXPECT_EQ(list.CurrentData(), nullptr);
        } else {
            // A refused Insert keeps what was there.
            EXPECT_EQ(list.Count(), n - 1);
        }
        k.shared.IoError = 0;
        k.t.allocator.FailAt(0);
        EXPECT_TRUE(list.Add("AGAIN", 0, nullptr));
        list.Done();
    }
}

std::string LogLines(int count) {
    std::string s;
    for (int i = 1; i <= count; ++i) s += "line " + std::to_string(i) + "\r\n";
    return s;
}

TEST(LogViewerWithoutMemory, ARefusedReaderShowsCode8WithTheNameAndTheLogIsPaged) {
    int boxes = 0, halts = 0;
    for (int n = 1;; ++n) {
        SCOPED_TRACE("N=" + std::to_string(n));
        bool boxed = false;
        for (const bool keysTyped : {false, true}) {
            ActionsHarness h;
            h.tmp.Write("sys/QM000003.LOG", LogLines(40));
            h.Add(LoggedJob("Nightly"));
            h.t.allocator.FailAt(n);
            if (keysTyped) h.t.keyboard.Type("\r").Extended(key::PgDn);
            int exitCode = -1;
            bool waited = false;
            try {
                waited = !h.Run([&] { h.viewer->ViewJobLog(); });
            } catch (const ProgramExit& exit) {
                exitCode = exit.code;
            }
            if (h.t.allocator.requests < n) {
                EXPECT_GT(boxes, 0) << "no refusal reached the reader";
                EXPECT_GT(halts, 0) << "no refusal reached a window";
                return;
            }
            if (exitCode != -1) {
                // A window's save area: the program ends as everywhere else.
                EXPECT_EQ(exitCode, 8);
                EXPECT_EQ(h.t.out.written, "Out of memory.\n");
                halts += keysTyped ? 0 : 1;
                continue;
            }
            EXPECT_TRUE(waited);
            const std::string first = h.Trimmed(6, 2, 79);
            if (!keysTyped) {
                boxed = h.Shows("Not enough memory.");
                if (boxed) {
                    ++boxes;
                    // The box for code 8 names the log, below the viewer's title row.
                    bool named = false;
                    for (int row = 6; row <= 25; ++row) named |= h.Row(row).find("QM000003.LOG") != std::string::npos;
                    EXPECT_TRUE(named);
                } else {
                    EXPECT_EQ(first, "line 1");
                }
                continue;
            }
            // After the box the log is shown all the same, by pages.
            if (boxed) {
                EXPECT_EQ(first, "line 17");
            }
        }
    }
}

}  // namespace
}  // namespace qm::testing
