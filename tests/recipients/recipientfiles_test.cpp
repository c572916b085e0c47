#include "recipients/recipientfiles.h"

#include <gtest/gtest.h>

#include <string>

#include "recipients/recipientsfixture.h"

namespace qm::testing {
namespace {

struct RecipientFilesTest : RecipientsBase, ::testing::Test {
    std::string Names(RecipientList& list) {
        std::string s;
        for (auto& n : list.nodes) s += n.name.Str() + "|";
        return s;
    }
};

TEST_F(RecipientFilesTest, ImportTrimsEachLineAndKeepsItsFirst48Characters) {
    const std::string sixty(60, 'X');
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
    tmp.Write("c/qm/QMMSG.TMP", Record("ANN") + Record("BOB") + std::string("\x03" "CA", 3));
    RecipientList list;
    recipients->LoadRecipients(list);
    EXPECT_EQ(Names(list), "ANN|BOB|");
}

TEST_F(RecipientFilesTest, LoadWithoutMemoryForANodeStartsEmpty) {
    tmp.Write("c/qm/QMMSG.TMP", Record("ANN") + Record("BOB") + Record("CAY"));
    RecipientList list;
    k.t.allocator.FailAt(2);
    k.t.keyboard.Type("\r");  // closes "Out of memory!"
    recipients->LoadRecipients(list);
    EXPECT_TRUE(list.nodes.empty());
    EXPECT_TRUE(k.t.keyboard.Finished());
}

TEST_F(RecipientFilesTest, SavingAnUnmodifiedListWritesNothingWithOrWithoutAsking) {
    RecipientList list;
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
    recipients->RemoveRecipient(list.First(), list);
    EXPECT_TRUE(list.modified);
    recipients->ExportRecipients();
    EXPECT_EQ(Exchange(), "CAY\r\nANN\r\nBOB\r\n");
}

}  // namespace
}  // namespace qm::testing
