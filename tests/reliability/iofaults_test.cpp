// Every file operation of the console's own files failing with the codes a user meets:
// the error box names the file, Retry (where the code offers it) gets the work done once
// the fault is gone, and Quit leaves the file on disk as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "files/dosfilepaths.h"
#include "reliability/reliabilityfixture.h"
#include "toolkit/colors.h"
#include "toolkit/helpviewer.h"

namespace qm {
namespace {

using Op = DosFiles::Operation;
using testing::ListFileBytes;
using testing::ListFileRig;
using testing::PageShows;
using testing::ProgramDirectory;

// Stops at the end of the chain or after JobCount nodes, whichever comes first, so a broken link
// cannot run the walk past the count. Three jobs give "A,B,C", an empty list "".
std::string Descriptions(JobList& list) {
    std::string out;
    JobNode* node = list.Head();
    for (int n = 0; node && n < list.JobCount(); ++n, node = node->next.get()) {
        if (n) out += ',';
        out += node->record.Description().Str();
    }
    return out;
}

// The order of directory_iterator is unspecified. The result can be compared as it is while one
// name is expected; with more it would have to be sorted first.
std::vector<std::string> FilesIn(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(directory)) names.push_back(e.path().filename());
    return names;
}

struct Fault {
    Op operation;
    // Which call of the operation fails, counted from 1. Retry is expected to get through, so a
    // fault has to hit a single call.
    int nth;
    int code;
    const char* box;  // what the error box says
    bool retry;       // the box offers Retry
};

// The new list A, B, C saved over a file holding OLD.
TEST(SaveJobListFault, TheBoxNamesTheFileRetryWritesTheListAndQuitKeepsTheOldFile) {
    for (const Fault& c : std::initializer_list<Fault>{
             {Op::Create, 1, 5, "C:\\QM\\FS1.QMN - Access denied.", true},
             {Op::Create, 1, 21, "C:\\QM\\FS1.QMN - Drive not ready.", true},
             {Op::Create, 1, 162, "C:\\QM\\FS1.QMN - Hardware failure.", false},
             {Op::Write, 2, 21, "C:\\QM\\FS1.QMN - Drive not ready.", true},
             {Op::Write, 3, 101, "C: - Disk full.", false},
             // The bytes are held back until the close: there the disk fills.
             {Op::Close, 1, 101, "C: - Disk full.", false},
             {Op::Close, 1, 5, "C:\\QM\\FS1.QMN - Access denied.", true}}) {
        for (const char* key : {"", "\r", "Q"}) {
            SCOPED_TRACE(std::string(c.box) + " key " + (*key ? key : "none"));
            ProgramDirectory dir;
            const std::string old = ListFileBytes({"OLD"});
            dir.tmp.Write("c/QM/FS1.QMN", old);
            ListFileRig rig(dir.description);
            rig.list.NewJobList();
            for (auto d : {"C", "A", "B"}) rig.list.InsertJob(testing::Job(d));
            rig.disk.dos.Fail(c.operation, c.nth, c.code);
            rig.kit.t.keyboard.Type(key);
            if (!*key) {
                EXPECT_THROW(rig.listFile.SaveJobListFile("FS1", true), KeyScriptEnded);
                EXPECT_TRUE(PageShows(rig.kit.t.page, c.box));
                EXPECT_EQ(PageShows(rig.kit.t.page, "Retry"), c.retry);
                continue;
            }
            rig.listFile.SaveJobListFile("FS1", true);
            EXPECT_TRUE(rig.kit.t.keyboard.Finished());
            EXPECT_EQ(FilesIn(dir.tmp / "c/QM"), std::vector<std::string>{"FS1.QMN"});
            EXPECT_FALSE(PageShows(rig.kit.t.page, "Please wait..."));
            const std::string now = dir.tmp.Read("c/QM/FS1.QMN");
            if (*key == '\r' && c.retry) {
                EXPECT_EQ(rig.kit.shared.IoError, 0);
                // The new list with a fresh random byte and its check byte.
                EXPECT_EQ(now.substr(0, 3 * JobRecord::kSize), ListFileBytes({"A", "B", "C"}).substr(0, 3 * JobRecord::kSize));
                EXPECT_EQ(now.size(), 3 * JobRecord::kSize + 2);
                unsigned sum = 0;
                for (char ch : now) sum += static_cast<std::uint8_t>(ch);
                EXPECT_EQ(sum % 256, 0u);
            } else {
                EXPECT_EQ(now, old);
            }
        }
    }
}

// The job list file does not fit on drive C: when the console leaves: the disk fills as
// the file is closed, where its held-back bytes are written and synced. The box names
// the drive, as for any full disk, and the old file stays whole.
TEST(SaveJobListFault, LeavingWithADiskThatFillsAtTheCloseNamesTheDriveAndKeepsTheOldFile) {
    testing::ConsoleHarness h({{"FS1", ""}}, {{'F', "FS1", ""}});
    h.WriteListFile("FS1", {testing::NamedJob("A"), testing::NamedJob("B")});
    const std::string old = h.tmp.Read("c/qm/FS1.QMN");
    testing::FaultyConsole console(h);
    struct FillDiskOnExitQuestion final : Display {
        FillDiskOnExitQuestion(testing::ConsoleHarness& harness, FaultyDosFiles& dos) : h(harness), files(dos) {}
        void Present(const TextPage& page) override {
            h.watching.Present(page);
            for (int row = 1; row <= 25 && !full; ++row)
                if (page.RowText(row).find("Exit ?") != std::string::npos) {
                    files.Fail(Op::Close, 1, DosError::DiskFull);
                    full = true;
                }
        }
        testing::ConsoleHarness& h;
        FaultyDosFiles& files;
        bool full = false;
    } fill(h, *console.files);
    h.display = &fill;
    h.Watch({"C: - Disk full.", "FS1.QMN - Disk full."});
    h.t.keyboard.Type("\x1by\r");
    EXPECT_EQ(console.Run(), 0);  // the error met before the exit path does not reach the exit code
    EXPECT_TRUE(h.t.keyboard.Finished());
    EXPECT_TRUE(h.Seen("C: - Disk full."));
    EXPECT_FALSE(h.Seen("FS1.QMN - Disk full."));
    EXPECT_EQ(h.tmp.Read("c/qm/FS1.QMN"), old);
    EXPECT_EQ(FilesIn(h.tmp / "c/qm"), std::vector<std::string>{"FS1.QMN"});
}

// A file of A, B, C loaded while one operation fails.
TEST(LoadJobListFault, TheBoxNamesTheFileRetryLoadsTheListAndQuitLeavesItEmpty) {
    for (const Fault& c : std::initializer_list<Fault>{
             {Op::Open, 1, 21, "C:\\QM\\FS1.QMN - Drive not ready.", true},
             {Op::Open, 2, 21, "C:\\QM\\FS1.QMN - Drive not ready.", true},
             {Op::Open, 2, 162, "C:\\QM\\FS1.QMN - Hardware failure.", false},
             {Op::Read, 1, 30, "C:\\QM\\FS1.QMN - Read fault.", true},
             {Op::Read, 3, 21, "C:\\QM\\FS1.QMN - Drive not ready.", true}}) {
        // Quit after a read fault leaves a file that can't be trusted: the CRC box asks,
        // Continue gives the empty list.
        const char* quit = c.operation == Op::Read ? "Q\r" : "Q";
        for (const char* key : {"", "\r", quit}) {
            SCOPED_TRACE(std::string(c.box) + " key " + (*key ? key : "none"));
            ProgramDirectory dir;
            const std::string file = ListFileBytes({"A", "B", "C"});
            dir.tmp.Write("c/QM/FS1.QMN", file);
            ListFileRig rig(dir.description);
            rig.disk.dos.Fail(c.operation, c.nth, c.code);
            rig.kit.t.keyboard.Type(key);
            if (!*key) {
                EXPECT_THROW(rig.listFile.LoadJobListFile("FS1"), KeyScriptEnded);
                EXPECT_TRUE(PageShows(rig.kit.t.page, c.box));
                EXPECT_EQ(PageShows(rig.kit.t.page, "Retry"), c.retry);
                continue;
            }
            rig.listFile.LoadJobListFile("FS1");
            EXPECT_TRUE(rig.kit.t.keyboard.Finished());
            EXPECT_TRUE(rig.exit.exits.empty());
            EXPECT_EQ(Descriptions(rig.list), *key == '\r' && c.retry ? "A,B,C" : "");
            EXPECT_EQ(dir.tmp.Read("c/QM/FS1.QMN"), file);
            EXPECT_FALSE(PageShows(rig.kit.t.page, "Please wait..."));
        }
    }
}

TEST(EraseJobListFault, RetryErasesAndQuitKeepsTheFile) {
    for (const char* key : {"\r", "Q"}) {
        ProgramDirectory dir;
        dir.tmp.Write("c/QM/FS1.QMN", ListFileBytes({}));
        ListFileRig rig(dir.description);
        // The first Delete is refused. Enter repeats it and the file goes; Q leaves it, so the
        // file exists exactly when the key was Q.
        rig.disk.dos.Fail(Op::Delete, 1, 5);
        rig.kit.t.keyboard.Type(key);
        rig.listFile.EraseJobListFile("FS1");
        EXPECT_TRUE(rig.kit.t.keyboard.Finished());
        EXPECT_EQ(dir.tmp.Exists("c/QM/FS1.QMN"), *key == 'Q') << key;
    }
}

// The help file's topic 1, read while one operation fails.
TEST(HelpFileFault, RetryShowsTheTopicAndQuitShowsNothing) {
    std::string help(4, '\0');
    help[2] = 1;  // topic 1 at paragraph 1
    help.resize(16, '\0');
    help += "Job list\rThe jobs of the server.";
    help.push_back('\0');
    for (const Fault& c : std::initializer_list<Fault>{{Op::Open, 2, 21, "C:\\QM\\VERAZ.HLP - Drive not ready.", true},
                                                       {Op::Read, 1, 30, "C:\\QM\\VERAZ.HLP - Read fault.", true},
                                                       {Op::Read, 2, 30, "C:\\QM\\VERAZ.HLP - Read fault.", true}}) {
        for (const char* key : {"", "\r", "Q"}) {
            SCOPED_TRACE(std::string(c.box) + " nth " + std::to_string(c.nth) + " key " + (*key ? key : "none"));
            ProgramDirectory dir;
            dir.tmp.Write("c/QM/VERAZ.HLP", help);
            ListFileRig rig(dir.description);
            HelpViewer viewer(rig.kit.toolkit, rig.kit.boxes, rig.disk.files, rig.disk.dos, rig.paths);
            viewer.Startup();
            rig.kit.windows.HelpWindow.animate = false;
            rig.kit.shared.LastKey = key::F1;
            rig.kit.shared.LastKeyExtended = true;
            rig.disk.dos.Fail(c.operation, c.nth, c.code);
            rig.kit.t.keyboard.Type(key);
            if (*key == 'Q') {
                viewer.ShowHelp(1, "VERAZ.HLP", false);  // no topic, no key waited for
                EXPECT_TRUE(rig.kit.t.keyboard.Finished());
                EXPECT_FALSE(PageShows(rig.kit.t.page, "The jobs of the server."));
                EXPECT_FALSE(PageShows(rig.kit.t.page, c.box));
                continue;
            }
            // The error box, and after Retry the topic's box, waits for a key after the
            // script: the page shows it then.
            EXPECT_THROW(viewer.ShowHelp(1, "VERAZ.HLP", false), KeyScriptEnded);
            EXPECT_TRUE(PageShows(rig.kit.t.page, *key ? "The jobs of the server." : c.box));
            if (*key) {
                EXPECT_FALSE(PageShows(rig.kit.t.page, c.box));
            }
        }
    }
}

TEST(SettingsBlockFault, AMissingOrUnreadableBlockGivesTheDefaults) {
    Toolkit defaults;
    defaults.Start();
    InstallBlock hebrew;
    hebrew.bytes[0x5E] = 'H';
    const std::string_view block(reinterpret_cast<const char*>(hebrew.bytes.data()), hebrew.bytes.size());
    {
        // First the good case: the block does reach the colors, and byte 0x5E is the language
        // letter. Without this, an E further down could mean that the block is never looked at.
        Toolkit read;
        read.WriteSettingsBlock(block);
        read.Start();
        ASSERT_EQ(read.colors.LanguageCode, 'H');
    }
    struct Case { Op operation; int code; };
    for (const Case c : {Case{Op::Open, 5}, Case{Op::Read, 30}}) {
        Toolkit unreadable;
        unreadable.WriteSettingsBlock(block);
        // Has to be set before Start, which is where the block is read.
        unreadable.t.files.Fail(c.operation, 1, c.code);
        unreadable.Start();
        EXPECT_EQ(unreadable.colors.LanguageCode, 'E') << static_cast<int>(c.operation);
        // No part of the block may stick: the table has to equal that of a toolkit that was given
        // no block at all.
        EXPECT_EQ(unreadable.colors.ColorTable, defaults.colors.ColorTable);
        EXPECT_EQ(unreadable.colors.FastDelays, defaults.colors.FastDelays);
    }
}

}  // namespace
}  // namespace qm
