// The modules that build lists on the heap, with the Nth request refused for every N of a
// scenario: what the user is shown, what is left behind, and (under LeakSanitizer) that
// a refused request frees what was built so far.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/joblist.h"
#include "console/joblistfile.h"
#include "files/dosfilepaths.h"
#include "files/driveserverpaths.h"
#include "files/drives.h"
#include "files/drivetable.h"
#include "files/iofile.h"
#include "platform/programexit.h"
#include "reliability/reliabilityfixture.h"
#include "support/tempdir.h"
#include "toolkit/errorreport.h"
#include "toolkit/options.h"
#include "support/toolkitfixture.h"

namespace qm {
namespace {

using testing::TempDir;

// Runs list-building scenarios again and again, with n counting up from 1 and fresh objects each
// time. FailAt(n) is set after the setup, so n counts only the requests of the scenario itself,
// and the run after it checks the error code, the screen or exit, and what the list holds. The
// loop ends at the first n the scenario no longer reaches, which is the run that proves the
// undisturbed result. That stop keeps the tests independent of how many requests a scenario makes.
// Job lists are compared as comma-joined descriptions.
JobRecord Job(std::string_view description) {
    JobRecord job;
    job.SetDescription(description);
    return job;
}

// Walks the next pointers from the head and joins the descriptions, checking the links on the way.
// The walk stops at a null node or after JobCount nodes, so a chain shorter than its count gives a
// short string, not a null access.
std::string Descriptions(JobList& list) {
    std::string out;
    JobNode* node = list.Head();
    for (int n = 0; node && n < list.JobCount(); ++n, node = node->next.get()) {
        // The last node has no successor, so it is compared with itself and passes.
        EXPECT_EQ(node->next ? node->next->prev : node, node) << "back link";
        out += (n ? "," : "") + node->record.Description().Str();
    }
    return out;
}

TEST(InsertJobWithoutMemory, EachRefusedNodeLeavesTheListAsItWasAndTheNextInsertWorks) {
    // The order makes inserts land at the head, the tail and in between, and "Mid" comes twice, so
    // equal descriptions must both be kept.
    const std::vector<std::string> order = {"Mid", "Alpha", "Zulu", "Beta", "Mid", "Omega"};
    for (int n = 1;; ++n) {
        SharedState shared;
        FailingAllocator allocator;
        JobList list(shared, allocator);
        ASSERT_TRUE(list.NewJobList());
        allocator.FailAt(n);
        bool failed = false;
        for (const std::string& d : order) {
            const std::string before = Descriptions(list);
            const int count = list.JobCount();
            // InsertJob is judged here only through IoError and the list, so the state before the
            // call is captured first.
            list.InsertJob(Job(d));
            if (shared.IoError == 8) {
                failed = true;
                EXPECT_EQ(Descriptions(list), before) << "N=" << n;
                EXPECT_EQ(list.JobCount(), count) << "N=" << n;
                // The same job goes in once memory is there again.
                allocator.FailAt(0);
                list.InsertJob(Job(d));
                // The retry has to reset the code to 0; a leftover 8 would make the next pass of
                // the loop look like another refusal.
                EXPECT_EQ(shared.IoError, 0);
                EXPECT_EQ(list.JobCount(), count + 1);
            }
        }
        // Holds for refused runs too, because the refused job was inserted again: six jobs in
        // sorted order whichever n was hit.
        EXPECT_EQ(Descriptions(list), "Alpha,Beta,Mid,Mid,Omega,Zulu") << "N=" << n;
        if (!failed) break;
    }
}

TEST(LoadJobListWithoutMemory, ContinueKeepsTheRecordsReadSoFarAndQuitEnds) {
    testing::ProgramDirectory dir;
    const std::vector<std::string> names = {"A", "B", "C", "D", "E"};
    dir.tmp.Write("c/QM/FS1.QMN", testing::ListFileBytes(names));
    for (const char* key : {"\r", "Q"}) {
        for (int n = 1;; ++n) {
            testing::ListFileRig rig(dir.description);
            rig.kit.t.allocator.FailAt(n);
            // The key is queued before the load because the error box reads it while
            // LoadJobListFile is still running.
            rig.kit.t.keyboard.Type(key);
            bool ended = false;
            try {
                rig.listFile.LoadJobListFile("FS1");
            } catch (const ProgramExit&) {
                ended = true;
            }
            // The request count reaches n only if the nth request was made, and so refused.
            const bool hit = rig.kit.t.allocator.requests >= n;
            if (!hit) {
                EXPECT_EQ(Descriptions(rig.list), "A,B,C,D,E");
                // Without a refusal nothing reads the queued key, so it must still be there. The
                // break leaves only the loop over n; the next key then starts again at 1.
                EXPECT_FALSE(rig.kit.t.keyboard.Finished()) << "a box was shown without a failure";
                break;
            }
            SCOPED_TRACE("N=" + std::to_string(n) + " key " + key);
            EXPECT_TRUE(rig.kit.t.keyboard.Finished()) << "no box took the key";
            if (*key == 'Q') {
                EXPECT_TRUE(ended);
                EXPECT_EQ(rig.exit.exits.size(), 1u);
                continue;
            }
            EXPECT_FALSE(ended);
            EXPECT_EQ(rig.kit.shared.IoError, 8);
            // What was read stands in the list, in file order, with nothing after it.
            const std::string got = Descriptions(rig.list);
            std::string prefix;
            // Builds the expected text from the count alone: with two jobs loaded it is "A,B", so
            // a skipped or reordered record shows up.
            for (int i = 0; i < rig.list.JobCount(); ++i) prefix += (i ? "," : "") + names[static_cast<std::size_t>(i)];
            EXPECT_EQ(got, prefix);
            EXPECT_LT(rig.list.JobCount(), 5);
            // The box has gone and the page is the one from before.
            EXPECT_FALSE(testing::PageShows(rig.kit.t.page, "Not enough memory."));
            EXPECT_FALSE(testing::PageShows(rig.kit.t.page, "Please wait..."));
        }
    }
}

TEST(HotKeyListWithoutMemory, NestedItemsGiveTheWholeListOrNothingWithError8) {
    for (int n = 1;; ++n) {
        Toolkit kit;
        kit.Start();
        HotKeyBar& bar = kit.hotKeys;
        kit.t.allocator.FailAt(n);
        // Arguments are evaluated before the call they belong to, so the Esc item is made first
        // and the list object last. The literals are split because a hex escape takes all hex
        // digits after it: "\x02Add " in one piece would swallow "Add".
        auto list = bar.NewHotKeyList(bar.NewHotKeyItem(
            "\x01" "1" "\x02" "Help ", 59, true, true,
            bar.NewHotKeyItem("\x01" "3" "\x02" "Submit ", 61, true, true,
                              bar.NewHotKeyItem("\x01" "Ins" "\x02" "Add ", 82, true, true,
                                                bar.NewHotKeyItem("\x01" "Esc" "\x02" "Exit ", 27, false, true,
                                                                  nullptr)))));
        if (kit.t.allocator.requests < n) {
            ASSERT_TRUE(list);
            EXPECT_EQ(bar.HotKeyListText(*list).Str(), "\x01" "1" "\x02" "Help " "\x01" "3" "\x02" "Submit "
                                                       "\x01" "Ins" "\x02" "Add " "\x01" "Esc" "\x02" "Exit ");
            break;
        }
        // A chain cut short by a refusal must not pass for a complete one, so the result is null
        // and not a list with fewer keys.
        EXPECT_FALSE(list) << "N=" << n;
        EXPECT_EQ(kit.shared.IoError, 8) << "N=" << n;
        // Pushing a list without memory keeps the current one on the bar.
        kit.shared.IoError = 0;
        // Refusals are switched off while the bar gets a list to hold, then FailAt(1) refuses the
        // first request of the push.
        kit.t.allocator.FailAt(0);
        bar.SetCurrentHotKeyList(bar.NewHotKeyList(nullptr));
        HotKeyList* current = bar.CurrentHotKeyList();
        kit.t.allocator.FailAt(1);
        std::unique_ptr<HotKeyList> saved;
        EXPECT_FALSE(bar.PushHotKeyList(saved));
        // Compares pointers, so an equal copy in place of the original list would fail.
        EXPECT_EQ(bar.CurrentHotKeyList(), current);
    }
}

TEST(OptionListWithoutMemory, ARefusedNodeFreesThePartialChainAndLaterCallsMakeNothing) {
    for (int n = 1;; ++n) {
        Toolkit kit;
        kit.Start();
        Options options{kit.toolkit, kit.trace};
        kit.t.allocator.FailAt(n);
        std::unique_ptr<OptionNode> chain;
        // Each new node takes ownership of the chain so far and becomes its head, so the texts run
        // backwards: "Now" ends up last and "Once" first.
        for (const char* text : {"Now", "Monthly", "Weekly", "Daily", "Hourly", "Once"})
            chain = options.NewOptionNode(text, std::move(chain));
        auto list = options.NewOptionList(std::move(chain));
        if (kit.t.allocator.requests < n) {
            ASSERT_TRUE(list);
            // Six nodes and then the list object: n from 1 to 6 refuses a node, 7 the list, and 8
            // is not reached.
            EXPECT_EQ(list->count, 6);
            break;
        }
        EXPECT_FALSE(list) << "N=" << n;
        // The list object itself failing is the caller's to report; a node sets 8.
        if (n > 6) continue;
        EXPECT_EQ(kit.shared.IoError, 8) << "N=" << n;
        // Nothing more is asked for once the code is 8.
        const int asked = kit.t.allocator.requests;
        EXPECT_FALSE(options.NewOptionNode("x", nullptr));
        EXPECT_EQ(kit.t.allocator.requests, asked);
    }
}

TEST(DriveListsWithoutMemory, EveryRefusedEntryEndsWithOutOfMemoryAndCode8) {
    TempDir tmp;
    tmp.MakeDir("c");
    WorkstationDescription description;
    description.drives.push_back({'C', tmp / "c", ""});
    description.home = "C:\\";
    for (const char* server : {"FS1", "FS2"}) {
        description.servers.push_back({server, "127.0.0.1", 5240, 1, 1, std::nullopt});
        description.volumes.push_back({server, "SYS:", tmp.MakeDir(std::string(server) + "sys")});
    }
    description.maps.push_back({'F', "FS1", "SYS:", ""});
    description.maps.push_back({'G', "FS1", "SYS:", "USERS"});
    description.maps.push_back({'H', "FS2", "SYS:", ""});
    for (int n = 1;; ++n) {
        Toolkit kit;
        kit.Start();
        // Drops whatever startup wrote, so the exact comparison below sees only the halt message.
        kit.t.out.written.clear();
        ErrorReport report{kit.shared, kit.boxes};
        HostDosFiles host(description);
        // The table and the drives share one allocator and the same halt, so n counts on from the
        // first startup into the second, and a refusal in either arrives here as ProgramExit.
        DriveTable table{host, kit.t.allocator, [&] { kit.windows.OutOfMemoryHalt(); }};
        MappedDriveServerPaths shell{description};
        Drives drives{kit.shared, host, table, shell, report, kit.t.allocator, [&] { kit.windows.OutOfMemoryHalt(); }};
        kit.t.allocator.FailAt(n);
        // Stays -1 when no ProgramExit was thrown, which tells a normal startup from an exit with
        // any code.
        int code = -1;
        try {
            table.Startup();
            drives.Startup(kit.trace);
        } catch (const ProgramExit& exit) {
            code = exit.code;
        }
        if (kit.t.allocator.requests < n) {
            EXPECT_EQ(code, -1);
            // The three maps F, G and H count; the local drive C does not.
            EXPECT_EQ(drives.NetworkDriveCount, 3);
            break;
        }
        EXPECT_EQ(code, 8) << "N=" << n;
        EXPECT_EQ(kit.t.out.written, "Out of memory.\n") << "N=" << n;
    }
}

}  // namespace
}  // namespace qm
