/*
 * Follows recipient names through their three places: the exchange file with one name to a line,
 * the working file of fixed 49-byte records, and the list in memory. Import goes from exchange to
 * working file, load from there into the list, save back to the working file, and export from the
 * working file to the exchange file. Tests write one place directly, run one or two of these steps
 * and compare the next place byte for byte. Boxes are answered by keys typed ahead, and a box with
 * no key left ends the script with an exception.
 */
#include "recipients/recipientfiles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

#include "support/recipientsfixture.h"

namespace qm::testing {
namespace {

struct RecipientFilesTest : RecipientsBase, ::testing::Test {
    // Puts a bar after each name, so an empty name still shows: BOB, an empty one and JOE give
    // "BOB||JOE|".
    std::string Names(RecipientList& list) {
        std::string s;
        for (auto& n : list.nodes) s += n.name.Str() + "|";
        return s;
    }
};

TEST_F(RecipientFilesTest, ImportTrimsEachLineAndKeepsItsFirst48Characters) {
    const std::string sixty(60, 'X');
    // Blanks go before the cut to 48: cut first, the three leading spaces would leave only 45 X.
    // The empty line is kept as a record with an empty name, not skipped.
    tmp.Write("c/QMMSG.USR", "   " + sixty + "  \r\nBOB\r\n\r\n  JOE\r\n");
    recipients->ImportRecipients();
    EXPECT_EQ(Working(), Record(std::string(48, 'X')) + Record("BOB") + Record("") + Record("JOE"));
    RecipientList list;
    recipients->LoadRecipients(list);
    EXPECT_EQ(Names(list), std::string(48, 'X') + "|BOB||JOE|");
    EXPECT_FALSE(list.modified);
}

TEST_F(RecipientFilesTest, EmptyExchangeFileGivesAnEmptyWorkingFileAndList) {
    tmp.Write("c/QMMSG.USR", "");
    recipients->ImportRecipients();
    // An empty exchange file still makes a working file, unlike a missing one, which makes none.
    ASSERT_TRUE(tmp.Exists("c/qm/QMMSG.TMP"));
    EXPECT_EQ(Working(), "");
    RecipientList list;
    recipients->LoadRecipients(list);
    EXPECT_TRUE(list.nodes.empty());
    EXPECT_EQ(k.shared.IoError, 0);
}

TEST_F(RecipientFilesTest, NoExchangeFileImportsNothing) {
    recipients->ImportRecipients();
    EXPECT_FALSE(tmp.Exists("c/qm/QMMSG.TMP"));
}

TEST_F(RecipientFilesTest, LoadStopsAtAPartialRecord) {
    // The last record claims 3 characters but ends after 2. The literal is in two parts because C
    // and A are hex digits and would otherwise be read as part of the \x escape.
    tmp.Write("c/qm/QMMSG.TMP", Record("ANN") + Record("BOB") + std::string("\x03" "CA", 3));
    RecipientList list;
    recipients->LoadRecipients(list);
    EXPECT_EQ(Names(list), "ANN|BOB|");
}

TEST_F(RecipientFilesTest, LoadWithoutMemoryForANodeStartsEmpty) {
    tmp.Write("c/qm/QMMSG.TMP", Record("ANN") + Record("BOB") + Record("CAY"));
    RecipientList list;
    // Memory runs out while three names are loading. The list must end up empty and not cut short,
    // since saving a shortened list would lose names.
    k.t.allocator.FailAt(2);
    k.t.keyboard.Type("\r");  // closes "Out of memory!"
    recipients->LoadRecipients(list);
    EXPECT_TRUE(list.nodes.empty());
    // The key has been taken, so the box really was shown.
    EXPECT_TRUE(k.t.keyboard.Finished());
}

// Another program holds the working file open for writing (its lock): on a local drive
// the open's "Access denied." comes first, and after Quit "Data file in use!"; on a
// network drive the shell's answer for a file in use is accepted and "Data file in use!"
// comes at once. The list starts empty and the file keeps its names.
TEST_F(RecipientFilesTest, AWorkingFileThatAnotherHoldsIsDataFileInUse) {
    struct Case {
        const char* dosName;
        const char* host;
        bool accessDeniedFirst;
    };
    for (const Case& c : {Case{"C:\\QM\\QMMSG.TMP", "c/qm/QMMSG.TMP", true}, Case{"F:\\QMMSG.TMP", "sys/QMMSG.TMP", false}}) {
        // Each case gets its own disk, screen and key script, so a message left from the first
        // case cannot satisfy the second.
        RecipientsBase b;
        b.tmp.Write(c.host, Record("ANN"));
        RecipientFiles files(b.k.shared, b.disk->files, *b.textFiles, b.k.boxes, b.k.t.allocator, PathText("QMMSG.USR"),
                             PathText(c.dosName));
        const int other = ::open((b.tmp / c.host).c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(other, 0);
        // A flock lock belongs to the open file and not to the process, so this second open
        // conflicts with the loader's although both are in one process.
        ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
        RecipientList list;
        // Returns false when a box waits for a key the script lacks. The exception leaves the load
        // in the middle, with the box still on the screen for the checks; the next call starts the
        // load over.
        auto load = [&] {
            try {
                files.LoadRecipients(list);
                return true;
            } catch (const KeyScriptEnded&) {
                return false;
            }
        };
        if (c.accessDeniedFirst) {
            EXPECT_FALSE(load());
            EXPECT_TRUE(b.k.Shows(std::string(c.dosName) + " - Access denied.")) << c.dosName;
            EXPECT_FALSE(b.k.Shows("Data file in use!")) << c.dosName;
            b.k.t.keyboard.Type("\x1b");  // Quit
        }
        EXPECT_FALSE(load());
        EXPECT_TRUE(b.k.Shows("Data file in use!")) << c.dosName;
        // The load starts again from the beginning, so the keys must answer all its boxes: Esc and
        // Enter on the local drive, Enter alone on the network drive.
        b.k.t.keyboard.Type(c.accessDeniedFirst ? "\x1b\r" : "\r");
        EXPECT_TRUE(load()) << c.dosName;
        EXPECT_TRUE(list.nodes.empty()) << c.dosName;
        ::close(other);
        EXPECT_EQ(b.tmp.Read(c.host), Record("ANN")) << c.dosName;
    }
}

TEST_F(RecipientFilesTest, SavingAnUnmodifiedListWritesNothingWithOrWithoutAsking) {
    RecipientList list;
    // Adding a name does not mark the list as modified; callers set the flag themselves, as the
    // next tests do.
    recipients->AddRecipient("ANN", list);
    for (bool ask : {false, true}) {
        // An asked question would wait for a key that the script does not have.
        EXPECT_FALSE(recipients->SaveRecipients(ask, list));
        EXPECT_FALSE(tmp.Exists("c/qm/QMMSG.TMP"));
    }
}

TEST_F(RecipientFilesTest, SaveAnsweredNoKeepsTheListModified) {
    RecipientList list;
    recipients->AddRecipient("ANN", list);
    list.modified = true;
    // Esc answers the question with no.
    k.t.keyboard.Type("\x1b");
    EXPECT_FALSE(recipients->SaveRecipients(true, list));
    EXPECT_TRUE(list.modified);
    EXPECT_FALSE(tmp.Exists("c/qm/QMMSG.TMP"));
}

TEST_F(RecipientFilesTest, ExportWritesTheNamesInTheOrderOfTheLastSave) {
    RecipientList list;
    for (const char* n : {"CAY", "ANN", "BOB"}) recipients->AddRecipient(n, list);
    list.modified = true;
    EXPECT_TRUE(recipients->SaveRecipients(false, list));
    EXPECT_FALSE(list.modified);
    recipients->AddRecipient("DAN", list);  // not saved
    // Removes CAY from the list only. The export still holds CAY and lacks DAN, so it is made from
    // the working file and not from the list.
    recipients->RemoveRecipient(list.First(), list);
    EXPECT_TRUE(list.modified);
    recipients->ExportRecipients();
    EXPECT_EQ(Exchange(), "CAY\r\nANN\r\nBOB\r\n");
}

}  // namespace
}  // namespace qm::testing
