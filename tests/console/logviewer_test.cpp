// The log viewer on a log in the server volume, as the user sees it.
#include "console/logviewer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "platform/pagepainter.h"
#include "support/actionsfixture.h"
#include "support/terminalmodel.h"

namespace qm::testing {
namespace {

// Runs the log viewer on a log of numbered lines and reads the result off the text page, the disk
// or the fake printer. The Viewer fixture writes the log and adds its job; a test may then replace
// the log, queue keys or set up a failure, and calls View last. View gives false when the keys ran
// out with the viewer or a box still waiting, so that the page can be looked at as it stands, and
// true when the viewer call has returned. Two tests also paint each presented page for a terminal
// and feed the output to a terminal model, to check what really reaches the screen.
std::string Lines(int count) {
    std::string s;
    for (int i = 1; i <= count; ++i) s += "line " + std::to_string(i) + "\r\n";
    return s;
}

// The log's file name must be the one that LoggedJob's path leads to, so tests that need other
// contents overwrite this same file. With 0 lines the file exists but is empty.
struct Viewer : ActionsHarness {
    explicit Viewer(int lines) {
        tmp.Write("sys/QM000003.LOG", Lines(lines));
        Add(LoggedJob("Nightly"));
    }
    // The text of viewer row 1..16.
    std::string Shown(int row) const { return Trimmed(5 + row, 2, 79); }
    bool View() {
        return Run([&] { viewer->ViewJobLog(); });
    }
};

// The separator before the file name is added just where the start path lacks one: "DATA\" and "\"
// stay as they are, "USERS\BOB" gets it. A volume of "*" gives SYS:, and with the description FILE
// ACCESS MONITORING the start path PUBLIC gives way to \QM.
TEST(LogPath, FollowsTheVolumeAndTheStartingPath) {
    struct Case { const char* volume; const char* start; const char* description; const char* want; };
    for (auto c : std::initializer_list<Case>{
             {"SYS:", "\\", "Nightly", "S\\SYS:\\QM000003.LOG"},
             {"SYS:", "USERS\\BOB", "Nightly", "S\\SYS:USERS\\BOB\\QM000003.LOG"},
             {"VOL1:", "DATA\\", "Nightly", "S\\VOL1:DATA\\QM000003.LOG"},
             {"*", "PUBLIC", "Nightly", "S\\SYS:PUBLIC\\QM000003.LOG"},
             {"*", "PUBLIC", "FILE ACCESS MONITORING", "S\\SYS:\\QM\\QM000003.LOG"}}) {
        JobRecord job = LoggedJob(c.description);
        job.SetServerName("S");
        job.SetVolume(c.volume);
        job.SetStartPath(c.start);
        EXPECT_EQ(LogPath(job).Str(), c.want) << c.volume << " " << c.start;
    }
    JobRecord monitoring = AccessMonitoringJob("S");
    EXPECT_EQ(LogPath(monitoring).Str(), "S\\SYS:\\QM\\QMACCESS.LOG");
}

TEST(LogViewer, OpensOnTheFirstPageWithTitleAndBarAfterSavingAndDroppingTheList) {
    Viewer v(40);
    EXPECT_FALSE(v.View());
    EXPECT_TRUE(v.tmp.Exists("c/FS1.QMN"));  // the list went to its file
    // The jobs leave memory once they are saved, which makes room for the log.
    EXPECT_EQ(v.jobs.JobCount(), 0);
    EXPECT_NE(v.Row(5).find(" QM000003.LOG "), std::string::npos);
    EXPECT_EQ(v.Shown(1), "line 1");
    EXPECT_EQ(v.Shown(16), "line 16");
    EXPECT_EQ(v.Trimmed(25), "EscExit DelDel 9Print");
    EXPECT_FALSE(v.Shows("Please wait..."));
}

TEST(LogViewer, KeysMoveThroughAFortyLineLog) {
    // The window has 16 rows, so the last page of 40 lines starts at 40 - 16 + 1 = 25. A page key
    // moves by 15 and keeps one line in view: 1, 16, then 31 is held at 25. Going back, 25 gives
    // 10, and the next PgUp stops at 1.
    struct Case { std::vector<std::uint8_t> keys; int first; };
    for (auto c : std::initializer_list<Case>{{{key::PgDn}, 16},
                                              {{key::PgDn, key::PgDn}, 25},
                                              {{key::PgDn, key::PgDn, key::PgDn}, 25},
                                              {{key::End}, 25},
                                              {{key::End, key::Home}, 1},
                                              {{key::End, key::PgUp}, 10},
                                              {{key::End, key::PgUp, key::PgUp}, 1},
                                              {{key::Down, key::Down}, 3},
                                              {{key::Up}, 1},
                                              {{key::End, key::Down}, 25},
                                              {{key::Down, key::Up}, 1}}) {
        Viewer v(40);
        for (auto k : c.keys) v.t.keyboard.Extended(k);
        EXPECT_FALSE(v.View());
        // The cast prints the key as a number; a std::uint8_t would go out as a raw character.
        EXPECT_EQ(v.Shown(1), "line " + std::to_string(c.first)) << int(c.keys[0]) << " x" << c.keys.size();
        EXPECT_EQ(v.Shown(16), "line " + std::to_string(c.first + 15)) << int(c.keys[0]) << " x" << c.keys.size();
    }
}

// Down and Up move the log by a line: the terminal scrolls the window's rows (its
// scroll region), so a key costs a small share of drawing the page, and the terminal
// shows every page exactly.
TEST(LogViewer, ALineUpOrDownScrollsTheTerminalsRegion) {
    ActionsHarness h;
    std::string log;
    for (int i = 1; i <= 40; ++i)
        log += "line " + std::to_string(i) + " " + std::string(static_cast<std::size_t>((i * 37) % 60), char('a' + i % 26)) + "\r\n";
    h.tmp.Write("sys/QM000003.LOG", log);
    h.Add(LoggedJob("Nightly"));
    // Lives through all pages, so each Paint can build on what the terminal already shows.
    PagePainter painter(LookUpTerminal("xterm-256color"));
    TerminalModel model;
    struct Step { std::string firstRow; std::size_t bytes; std::size_t fullBytes; };
    std::vector<Step> steps;
    h.display.onPresent = [&](const TextPage& page) {
        std::string out = painter.Paint(page);
        model.Feed(out);
        // Checked after every page and not just the last, so an error that a later page would
        // paint over is still found.
        EXPECT_EQ(model.Difference(page), "");
        // A new painter knows no earlier page and has to draw everything; its output is the
        // measure for the cost of a full page.
        PagePainter full(LookUpTerminal("xterm-256color"));
        steps.push_back({page.RowText(6, 2, 12), out.size(), full.Paint(page).size()});
    };
    // Each key after a pause, so the page is presented before each.
    for (auto k : {key::Down, key::Down, key::Up, key::Down}) h.t.keyboard.After(100).Extended(k);
    // A last pause, so that the page after the fourth key is presented as well.
    h.t.keyboard.After(100);
    EXPECT_FALSE(h.Run([&] { h.viewer->ViewJobLog(); }));
    int moves = 0;
    for (std::size_t i = 1; i < steps.size(); ++i) {
        // Counts just the steps where the top log line changed. Steps whose page before did not
        // show the log yet, such as the opening, are full drawings and would break the limit.
        if (steps[i].firstRow == steps[i - 1].firstRow || steps[i - 1].firstRow.rfind("line ", 0) != 0) continue;
        ++moves;
        // At most 15 percent of a full page, in whole numbers: where a full page takes 4000 bytes,
        // a move may take 600.
        EXPECT_LE(steps[i].bytes * 100, steps[i].fullBytes * 15)
            << steps[i].firstRow << ": " << steps[i].bytes << " of " << steps[i].fullBytes;
    }
    // The top line goes 1, 2, 3, 2, 3. Without this count the loop could skip all steps and the
    // test would still pass.
    EXPECT_EQ(moves, 4);
}

// In the C locale the bar's thumb stands out from its track on every terminal: the
// terminal's solid block where its line-drawing set has one (the Linux console), else
// '#' (xterm, the VT100) beside the track's checkerboard.
TEST(LogViewer, InTheCLocaleTheBarsThumbStandsOutFromItsTrack) {
    // The track has 14 cells, screen rows 7 to 20. 16 of 40 lines are in view, which is 5.6 cells,
    // and the thumb takes six: at the top on opening, at the bottom after End.
    struct Case { const char* term; const char* top; const char* end; };
    for (auto c : {Case{"linux", "██████▒▒▒▒▒▒▒▒", "▒▒▒▒▒▒▒▒██████"},
                   Case{"xterm-256color", "######▒▒▒▒▒▒▒▒", "▒▒▒▒▒▒▒▒######"},
                   Case{"vt100", "######▒▒▒▒▒▒▒▒", "▒▒▒▒▒▒▒▒######"}}) {
        Viewer v(40);
        PagePainter painter(LookUpTerminal(c.term), {true, true, false});
        TerminalModel model;
        std::vector<std::string> tracks;
        v.display.onPresent = [&](const TextPage& page) {
            model.Feed(painter.Paint(page));
            // The frame's right column between the arrows, each time it changed.
            std::string track = model.ColumnText(80, 7, 20);
            // Pages that leave the column alone add nothing, so the last two entries are the bar
            // before and after End. Entries from before the viewer opened may come first, which is
            // why the checks count from the back.
            if (tracks.empty() || tracks.back() != track) tracks.push_back(track);
        };
        // The first pause lets the opening page be presented, the second the page after End;
        // without them one of the two bars could be missed.
        v.t.keyboard.After(100).Extended(key::End).After(100);
        EXPECT_FALSE(v.View());
        ASSERT_GE(tracks.size(), 2u) << c.term;
        EXPECT_EQ(tracks[tracks.size() - 2], c.top) << c.term;
        EXPECT_EQ(tracks.back(), c.end) << c.term;
    }
}

// Ten lines do not fill the 16 rows, and 10 - 16 + 1 is below 1, so the first line must be held at
// 1 for each of these keys.
TEST(LogViewer, AShortLogStaysOnItsFirstLine) {
    for (std::uint8_t key : {key::End, key::PgDn, key::Down}) {
        Viewer v(10);
        v.t.keyboard.Extended(key);
        EXPECT_FALSE(v.View());
        EXPECT_EQ(v.Shown(1), "line 1");
        EXPECT_EQ(v.Shown(10), "line 10");
        for (int row = 11; row <= 16; ++row) EXPECT_EQ(v.Shown(row), "") << row;
    }
}

TEST(LogViewer, EscClosesTheViewerAndRestoresTheScreen) {
    Viewer v(40);
    // Screen row 10 is viewer row 5 and lies under the window, so it has to be read before the
    // viewer opens.
    const std::string before = v.Row(10);
    v.t.keyboard.Type("x\x1b");
    EXPECT_TRUE(v.View());
    EXPECT_EQ(v.Row(10), before);
}

TEST(LogViewer, PrintingPutsAFormFeedAfterLines59And119) {
    Viewer v(130);
    v.t.keyboard.Extended(key::F9).Type("\r");  // the printer is on line
    EXPECT_FALSE(v.View());
    // The whole log goes out as one job, with the form feeds inside it, and the printer is closed
    // afterwards.
    ASSERT_EQ(v.t.printer.jobs.size(), 1u);
    EXPECT_FALSE(v.t.printer.open);
    std::vector<std::string> printed;
    const std::string& job = v.t.printer.jobs[0];
    for (std::size_t at = 0; at < job.size();) {
        const std::size_t end = job.find("\r\n", at);
        // Each entry must end in CR LF, the last one too; a remainder without it fails here.
        ASSERT_NE(end, std::string::npos);
        printed.push_back(job.substr(at, end - at));
        at = end + 2;
    }
    ASSERT_EQ(printed.size(), 132u);
    EXPECT_EQ(printed[58], "line 59");
    EXPECT_EQ(printed[59], "\f");
    EXPECT_EQ(printed[60], "line 60");
    EXPECT_EQ(printed[120], "\f");
    EXPECT_EQ(printed[119], "line 119");
    EXPECT_EQ(printed[121], "line 120");
    EXPECT_EQ(printed[131], "line 130");
    // The bar is back after the printing.
    EXPECT_EQ(v.Trimmed(25), "EscExit DelDel 9Print");
}

TEST(LogViewer, PrintingShowsWhereItGoesAndAFailureOffersRetryAndSkip) {
    Viewer v(5);
    v.t.printer.writeError = 29;
    v.t.keyboard.Extended(key::F9).Type("\r");
    // No key answers the failure box, so the run stops with the box on the screen and the printing
    // text still in the bottom row.
    EXPECT_FALSE(v.View());
    EXPECT_EQ(v.Trimmed(25).rfind("Printing --> PRN", 0), 0u);
    EXPECT_TRUE(v.Shows("PRN"));
    EXPECT_TRUE(v.Shows("Retry"));
    EXPECT_TRUE(v.Shows("Skip"));
}

TEST(LogViewer, DeletingTheLogAsksOnceAndThenNoLongerOffersDel) {
    Viewer v(40);
    v.WriteLogOfTheNlm(LoggedJob("Nightly"), "sys/QM000003.LOG", Lines(40));
    // Enter confirms the first question. The second Del must do nothing: if it still asked, the
    // run would end with the question showing, and the check for its text below would fail.
    v.t.keyboard.Extended(key::Del).Type("\r").Extended(key::Del);
    EXPECT_FALSE(v.View());
    EXPECT_FALSE(v.tmp.Exists("sys/QM000003.LOG"));
    EXPECT_EQ(v.Trimmed(25), "EscExit 9Print");
    EXPECT_FALSE(v.Shows("Delete QM000003.LOG"));
    EXPECT_EQ(v.Shown(1), "line 1");  // the viewer stays open on what it read
}

TEST(LogViewer, TheDeleteQuestionNamesTheLog) {
    Viewer v(40);
    v.t.keyboard.Extended(key::Del);
    EXPECT_FALSE(v.View());
    EXPECT_TRUE(v.Shows("Delete QM000003.LOG"));
}

TEST(LogViewer, AReadOnlyLogIsShownAndKeepsItsAttribute) {
    Viewer v(20);
    ASSERT_EQ(v.disk->dos.SetAttributes("FS1\\SYS:\\QM000003.LOG", DosAttribute::ReadOnly), 0);
    // Esc closes the viewer before the attribute is checked, so both opening and closing have had
    // their chance to change it.
    v.t.keyboard.Extended(key::End).Type("\x1b");
    EXPECT_TRUE(v.View());
    std::uint8_t attributes = 0;
    ASSERT_EQ(v.disk->dos.GetAttributes("FS1\\SYS:\\QM000003.LOG", attributes), 0);
    EXPECT_EQ(attributes & DosAttribute::ReadOnly, DosAttribute::ReadOnly);
}

// The fixture has already written an empty log, and the first case takes it away. In both cases
// the call returns without a viewer, and the job list is saved all the same.
TEST(LogViewer, AMissingOrEmptyLogDoesNotOpenTheViewer) {
    for (bool exists : {false, true}) {
        Viewer v(0);
        if (!exists) std::filesystem::remove(v.tmp / "sys/QM000003.LOG");
        v.t.keyboard.Type("\x1b");  // Quit in the error box of the open
        EXPECT_TRUE(v.View()) << exists;
        EXPECT_FALSE(v.Shows("QM000003.LOG")) << exists;
        EXPECT_FALSE(v.Shows("Please wait...")) << exists;
        EXPECT_TRUE(v.tmp.Exists("c/FS1.QMN"));  // the list went to its file
    }
}

TEST(LogViewer, ALogThatIsAFifoIsAccessDeniedInsteadOfHanging) {
    Viewer v(0);
    std::filesystem::remove(v.tmp / "sys/QM000003.LOG");
    // Opening a FIFO for reading normally blocks until a writer comes, and none ever does here, so
    // a plain open would hang the console.
    ASSERT_EQ(::mkfifo((v.tmp / "sys/QM000003.LOG").c_str(), 0666), 0);
    EXPECT_FALSE(v.View());  // waits in the error box
    EXPECT_TRUE(v.Shows("QM000003.LOG - Access denied."));
    v.t.keyboard.Type("\x1b");  // Quit
    EXPECT_TRUE(v.View());
    // The name with a space on both sides is the form in the window's title: after Quit no viewer
    // follows.
    EXPECT_FALSE(v.Shows(" QM000003.LOG "));
}

TEST(LogViewer, ALogPathLongerThanTheFileServicesTakeIsNotCutButNotFound) {
    Viewer v(0);
    // Drops the fixture's job, so that the long one is the job whose log is viewed.
    v.jobs.DiscardJobList();
    JobRecord job = LoggedJob("Long");
    // Server name, start path and the 12 characters of the log name make 48 + 24 + 12 = 84
    // characters before any separator. LogPath must return it whole, or the length check below
    // would see a path already cut.
    job.SetServerName(std::string(48, 'S'));
    job.SetStartPath(std::string(24, 'D'));
    ASSERT_GT(LogPath(job).Length(), PathText::kCapacity);
    v.Add(job);
    EXPECT_FALSE(v.View());  // waits in the error box
    EXPECT_TRUE(v.Shows("Path not found."));
    EXPECT_FALSE(v.Shows(" QM000003.LOG "));
    // A shortened path could name some other file, so no call that reached the file services may
    // contain the long directory name.
    for (const FaultyDosFiles::Call& call : v.disk->dos.calls)
        EXPECT_EQ(call.path.find(std::string(24, 'D')), std::string::npos) << "a cut path was tried: " << call.path;
}

TEST(LogViewer, ALogOfMoreThan65535LinesSaysSoInTheBottomRow) {
    Viewer v(0);
    v.tmp.Write("sys/QM000003.LOG", Lines(70000));
    v.t.keyboard.Extended(key::End);
    EXPECT_FALSE(v.View());
    // End counts from the last line kept, not the last in the file: 65535 stands in row 16 and the
    // page starts at 65520.
    EXPECT_EQ(v.Shown(16), "line 65535");
    EXPECT_NE(v.Row(25).find("Only the first 65535 lines are shown"), std::string::npos);
}

TEST(LogViewer, AHugeSparseLogOpensAtOnceWithTheBottomRowNote) {
    Viewer v(3);
    // Growing the file with truncate adds a hole behind the three lines, so the size is there
    // without writing the data. Reading it to the end would break the time limit below.
    ASSERT_EQ(::truncate((v.tmp / "sys/QM000003.LOG").c_str(), static_cast<off_t>(20ull << 30)), 0);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(v.View());
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
    EXPECT_EQ(v.Shown(3), "line 3");
    EXPECT_NE(v.Row(25).find("Only the first 65535 lines are shown"), std::string::npos);
}

TEST(LogViewer, WithoutMemoryForTheLogItIsPagedForward) {
    Viewer v(40);
    // The list's fresh head node and the reader come first; the third request is the
    // room for the lines.
    v.t.allocator.FailAt(3);
    // The box takes the first key, so Enter has to come before PgDn.
    v.t.keyboard.Type("\r");  // the error box for code 8
    v.t.keyboard.Extended(key::PgDn);
    EXPECT_FALSE(v.View());
    // Here a page moves by all 16 rows, 1 to 17, without the line of overlap that paging has when
    // the log is held in memory.
    EXPECT_EQ(v.Shown(1), "line 17");
    EXPECT_EQ(v.Shown(16), "line 32");
}

}  // namespace
}  // namespace qm::testing
