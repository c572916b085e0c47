// The job list screen as the user sees it, on a qmserver on loopback.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

#include "support/consolefixture.h"

namespace qm {
namespace {

using testing::ConsoleHarness;
using testing::NamedJob;

// Drives the whole console through scripted keys and compares the page left behind, the saved list
// file and the exit code. A test writes a list file, queues its keys, and only then calls Run,
// which gives -1 when the keys end with the console still waiting and the exit code when it has
// left. Window condenses the list into one string, so the scrolling cases can stand in a table.
// Where a text is gone again by the end, Watch must name it before Run and Seen is asked
// afterwards; two tests put in their own Display to change the disk while the console runs. The
// names made here are padded to five characters because Window cuts at five.
std::vector<JobRecord> TwentyJobs() {
    std::vector<JobRecord> jobs;
    for (int i = 1; i <= 20; ++i) jobs.push_back(NamedJob((i < 10 ? "JOB0" : "JOB") + std::to_string(i)));
    return jobs;
}

// The first and last job shown, and the selected one (the inverted row).
std::string Window(const ConsoleHarness& h) {
    // Stays "none" when no row is inverted, so a lost selection shows up in the comparison.
    std::string selected = "none";
    int last = 0;
    for (int row = 1; row <= 13; ++row) {
        // Keeps the highest row with text, so a blank row in between would not end the list early.
        if (!h.ListRow(row).empty()) last = row;
    }
    // List row 1 is screen row 9. A row counts as inverted when the low four bits of its
    // attribute, the text colour, equal those of the window's background. If several rows matched,
    // the lowest on the screen would win.
    for (int row = 1; row <= last; ++row)
        if ((h.t.page.Attr(5, 8 + row) & 0x0F) == (h.console->windows.MainWindow.textBg & 0x0F))
            selected = h.ListRow(row).substr(0, 5);
    return h.ListRow(1).substr(0, 5) + ".." + h.ListRow(last).substr(0, 5) + " at " + selected;
}

// With 20 jobs and 13 rows the last window starts at 20 - 13 + 1 = 8. From JOB20, twelve Ups reach
// JOB08 inside that window, and the thirteenth has to scroll it to JOB07..JOB19. The first PgDn
// goes just to the bottom row, JOB13; the second would pass the end and stops at JOB20.
TEST(JobListScreen, RowKeysMoveTheSelectionAndTheWindow) {
    struct Case {
        std::vector<std::uint8_t> keys;
        const char* shown;
    };
    using namespace key;
    for (const Case& c : std::initializer_list<Case>{
             {{}, "JOB01..JOB13 at JOB01"},
             {{End}, "JOB08..JOB20 at JOB20"},
             {{End, Up, Up, Up, Up, Up, Up, Up, Up, Up, Up, Up, Up}, "JOB08..JOB20 at JOB08"},
             {{End, Up, Up, Up, Up, Up, Up, Up, Up, Up, Up, Up, Up, Up}, "JOB07..JOB19 at JOB07"},
             {{PgDn}, "JOB01..JOB13 at JOB13"},
             {{PgDn, PgDn}, "JOB08..JOB20 at JOB20"},
             {{End, Down}, "JOB08..JOB20 at JOB20"},
             {{End, Home}, "JOB01..JOB13 at JOB01"},
             {{Down, Down, PgUp}, "JOB01..JOB13 at JOB01"},
         }) {
        // A new harness for each case, so the selection starts on the first job again.
        ConsoleHarness h({{"FS1", ""}}, {{'F', "FS1", ""}});
        h.WriteListFile("FS1", TwentyJobs());
        for (std::uint8_t k : c.keys) h.t.keyboard.Extended(k);
        EXPECT_EQ(h.Run(), -1);
        EXPECT_EQ(Window(h), c.shown) << c.keys.size();
    }
}

TEST(JobListScreen, SubmittedMarksComeFromTheConnectReply) {
    ConsoleHarness h({{"FS1", ""}}, {{'F', "FS1", ""}});
    {
        // Another console made ACTIVE active on the NLM.
        testing::Workstation other({{"FS1", (*h.running[0])->NcpPort()}});
        NlmLink link(*other.ipx, *other.services, other.clock);
        NlmRequests requests(link);
        other.services->SelectServer("FS1");
        ASSERT_TRUE(requests.RequestConnect("FS1"));
        JobRecord active = NamedJob("ACTIVE");
        // This record goes straight to the NLM and not through a list file, so its server name is
        // set by hand.
        active.SetServerName("FS1");
        ASSERT_TRUE(requests.SubmitJobRequest(active));
    }
    JobRecord active = NamedJob("ACTIVE"), idle = NamedJob("IDLE");
    idle.SetSubmitted(1);  // the file's own flag does not count
    h.WriteListFile("FS1", {active, idle});
    EXPECT_EQ(h.Run(), -1);
    EXPECT_EQ(h.ListRow(1).substr(0, 6), "ACTIVE");
    EXPECT_EQ(h.Mark(1), '\xFB');
    // IDLE was written with its flag at 1 and still shows a blank, which it could not do if the
    // mark were read from the file.
    EXPECT_EQ(h.Mark(2), ' ');
}

TEST(JobListScreen, EscAndNoChangesNothing) {
    ConsoleHarness h({{"FS1", ""}}, {{'F', "FS1", ""}});
    h.WriteListFile("FS1", TwentyJobs());
    const std::string file = h.tmp.Read("c/qm/FS1.QMN");
    // Down first, so the window checked below also proves that No returns to the list with the
    // selection still on JOB02.
    h.t.keyboard.Extended(key::Down).Type("\x1bn");
    EXPECT_EQ(h.Run(), -1);
    EXPECT_EQ(Window(h), "JOB01..JOB13 at JOB02");
    EXPECT_EQ(h.tmp.Read("c/qm/FS1.QMN"), file);
}

TEST(JobListScreen, EscAndYesSavesTheListOrErasesAnEmptyOne) {
    ConsoleHarness h({{"FS1", ""}}, {{'F', "FS1", ""}});
    // Given as B, A and expected back as A,B: the changed order shows that Yes wrote the file anew
    // and did not just leave it alone.
    h.WriteListFile("FS1", {NamedJob("B"), NamedJob("A")});
    h.t.keyboard.Type("\x1by");
    // Copied before Run, because leaving must put back the whole screen that stood before the
    // console started, colours included.
    TextPage before = h.t.page;
    EXPECT_EQ(h.Run(), 0);
    EXPECT_EQ(h.ListFileDescriptions("FS1"), "A,B");
    EXPECT_EQ(h.t.page.Bytes(), before.Bytes());

    ConsoleHarness empty({{"FS1", ""}}, {{'F', "FS1", ""}});
    empty.WriteListFile("FS1", {});
    empty.t.keyboard.Type("\x1by");
    EXPECT_EQ(empty.Run(), 0);
    EXPECT_EQ(empty.ListFileDescriptions("FS1"), "none");
}

TEST(JobListScreen, F2WithoutJobsSaysSoAndWaitsForAKey) {
    ConsoleHarness h({{"FS1", ""}}, {{'F', "FS1", ""}});
    h.Watch({"No jobs to show log.", "Press any key to continue..."});
    // No list file was written, so the list is empty. The pause lets the message be presented
    // before the key that closes it arrives.
    h.t.keyboard.Extended(key::F2).After(100).Type("x");
    EXPECT_EQ(h.Run(), -1);
    EXPECT_TRUE(h.Seen("No jobs to show log."));
    EXPECT_TRUE(h.Seen("Press any key to continue..."));
    // The message took the key, and the normal key bar is back.
    EXPECT_NE(h.Bar().find("1Help"), std::string::npos);
}

TEST(ExitConsole, ExitCodeIsTheErrorOfRestoringTheStartDirectory) {
    ConsoleHarness h({}, {});
    h.tmp.MakeDir("c/work");
    h.description.current = "C:\\WORK";
    // The start directory disappears while the console runs.
    struct RemoveOnFirstList final : Display {
        explicit RemoveOnFirstList(std::string dir) : dir_(std::move(dir)) {}
        void Present(const TextPage& page) override {
            if (page.RowText(25).find("Press any key") != std::string::npos) std::filesystem::remove_all(dir_);
        }
        std::string dir_;
    } remover(h.tmp / "c/work");
    h.display = &remover;
    // The pause makes sure that the prompt is presented, and the directory removed, before the key
    // ends the console.
    h.t.keyboard.After(100).Type("x");
    EXPECT_EQ(h.Run(), 3);
    EXPECT_TRUE(h.t.keyboard.Finished());
    // With the directory in place the same end gives 0.
    ConsoleHarness ok({}, {});
    ok.tmp.MakeDir("c/work");
    ok.description.current = "C:\\WORK";
    ok.t.keyboard.After(100).Type("x");
    EXPECT_EQ(ok.Run(), 0);
}

// Another program holds the job list file while the console starts: the open's box,
// Quit, and the list is empty. It is not the file's list, so Esc and Yes leave the file
// as it is (here the other program has let it go by then).
TEST(JobListScreen, AListFileThatCouldNotBeReadIsNotErasedOnLeaving) {
    ConsoleHarness h({{"FS1", ""}}, {{'F', "FS1", ""}});
    h.WriteListFile("FS1", {NamedJob("A"), NamedJob("B")});
    const std::string file = h.tmp.Read("c/qm/FS1.QMN");
    // A flock lock belongs to the open file and not to the process, so it conflicts with the
    // console's own open although both run in this process. O_CLOEXEC keeps a started program from
    // inheriting the descriptor and holding the lock on.
    int other = ::open((h.tmp / "c/qm/FS1.QMN").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    struct LetGoAtExitQuestion final : Display {
        // Holds a reference to the test's descriptor, so setting it to -1 ends the search here and
        // is also what the test checks after Run.
        explicit LetGoAtExitQuestion(ConsoleHarness& harness, int& otherFd) : h(harness), fd(otherFd) {}
        void Present(const TextPage& page) override {
            // This display takes the place of the harness's own, so each page is passed on to keep
            // the watching going.
            h.watching.Present(page);
            // Once the descriptor is -1 the loop is skipped, so it is not closed twice.
            for (int row = 1; row <= 25 && fd >= 0; ++row)
                if (page.RowText(row).find("Exit ?") != std::string::npos) {
                    ::close(fd);
                    fd = -1;
                }
        }
        ConsoleHarness& h;
        int& fd;
    } letGo(h, other);
    h.display = &letGo;
    h.Watch({"FS1.QMN - Access denied."});
    // The q answers the box of the failed open; Esc and y then leave with an empty list, which
    // would normally erase the file.
    h.t.keyboard.Type("q\x1by");
    EXPECT_EQ(h.Run(), 0);
    EXPECT_TRUE(h.Seen("FS1.QMN - Access denied."));
    EXPECT_EQ(other, -1);
    EXPECT_TRUE(h.tmp.Exists("c/qm/FS1.QMN") && h.tmp.Read("c/qm/FS1.QMN") == file) << "the list file was erased or replaced";
}

}  // namespace
}  // namespace qm
