// The directory and file lists as the user sees them: the entries in order, adding,
// changing and deleting, the bar, the full and empty messages.
#include "editor/entrylists.h"

#include <gtest/gtest.h>

#include "support/editorfixture.h"

namespace qm::testing {
namespace {

// Drives the directory and file mask lists with scripted keys and checks the entries, the bar and
// the job buffer behind them. A test queues keys, runs one of the two list editors, then reads the
// screen and the buffer. Each test starts from a default job, but within a test the buffer, counts
// and bar carry over, so a later run continues from what the earlier one left.
class ListsTest : public EditorTest {
protected:
    void SetUp() override {
        Start();
        Buffer() = DefaultJob();
    }
    // True means the keys ran out while the list, or a box over it, was still open, so the screen
    // can be checked as it stood; false means the editor returned by itself, as after Esc.
    bool RunFiles() {
        try {
            lists->EditFileList();
        } catch (const KeyScriptEnded&) {
            return true;
        }
        return false;
    }
    bool RunDirectories() {
        try {
            lists->EditDirectoryList();
        } catch (const KeyScriptEnded&) {
            return true;
        }
        return false;
    }
    std::vector<std::string> StoredMasks() {
        std::vector<std::string> masks;
        for (int k = 1; k <= JobRecord::kSlots; ++k) masks.push_back(Buffer().FileMask(k).Str());
        return masks;
    }
    // Takes at most kSlots masks. k runs on from the first loop into the second, so two masks fill
    // slots 1 and 2 and blank 3 to 8. The count is set by hand because the slots are written
    // directly; the bar stays where it was.
    void UseMasks(std::initializer_list<const char*> masks) {
        int k = 1;
        for (const char* m : masks) Buffer().SetFileMask(k++, m);
        for (; k <= JobRecord::kSlots; ++k) Buffer().SetFileMask(k, "");
        lists->FileMaskCount = static_cast<std::int16_t>(masks.size());
    }
};

TEST_F(ListsTest, NewJobListsShowTheirDefaults) {
    ASSERT_TRUE(RunDirectories());
    EXPECT_EQ(ListEntries(), (std::vector<std::string>{"*.*"}));
    EXPECT_NE(Row(ui.windows.ListWindow.top).find(" Directories list "), std::string::npos);
    EXPECT_EQ(ui.windows.ListWindow.left, 13);
    EXPECT_EQ(ui.windows.ListWindow.right, 75);
    EXPECT_EQ(Row(25).substr(0, 45), "1Help InsAdd DelDelete EnterModify EscExit   ");
    ASSERT_TRUE(RunFiles());
    EXPECT_EQ(ListEntries(), (std::vector<std::string>{"*.COM", "*.EXE", "*.OV?", "*.SYS"}));
    EXPECT_EQ(ui.windows.ListWindow.left, 60);
    EXPECT_EQ(BarRow(), 1);
}

// The mask is stored in upper case and sorts ahead of *.COM, so the new entry is the one on row 1.
TEST_F(ListsTest, AddedMaskIsSortedIn) {
    Keys().Extended(key::Ins).Type("*.bat\r");
    ASSERT_TRUE(RunFiles());
    EXPECT_EQ(ListEntries(), (std::vector<std::string>{"*.BAT", "*.COM", "*.EXE", "*.OV?", "*.SYS"}));
    EXPECT_EQ(lists->FileMaskCount, 5);
    EXPECT_EQ(BarRow(), 1);
}

TEST_F(ListsTest, ChangedEntryMovesAndABlankEntryIsDeleted) {
    Keys().Type("\r*.ZIP\r");  // *.COM under the bar
    ASSERT_TRUE(RunFiles());
    EXPECT_EQ(ListEntries(), (std::vector<std::string>{"*.EXE", "*.OV?", "*.SYS", "*.ZIP"}));
    // This run starts from the list changed above: *.EXE is blanked, the other three move up and
    // five slots are left empty.
    Keys().Type("\r ").Extended(key::Del).Extended(key::Del).Extended(key::Del).Type("\r");
    ASSERT_TRUE(RunFiles());
    EXPECT_EQ(ListEntries(), (std::vector<std::string>{"*.OV?", "*.SYS", "*.ZIP"}));
    EXPECT_EQ(StoredMasks(), (std::vector<std::string>{"*.OV?", "*.SYS", "*.ZIP", "", "", "", "", ""}));
}

// Esc closes only the entry box: the list still takes the Ins that follows, and the run ends with
// the list open.
TEST_F(ListsTest, EscInTheEntryBoxChangesNothing) {
    Keys().Type("\r*.ZIP\x1b").Extended(key::Ins).Type("*.ABC\x1b");
    ASSERT_TRUE(RunFiles());
    EXPECT_EQ(ListEntries(), (std::vector<std::string>{"*.COM", "*.EXE", "*.OV?", "*.SYS"}));
}

// The bar steps up with a deletion, from 3 to 2 and from 5 to 4, but stays on 1 when the first
// entry goes.
TEST_F(ListsTest, DeletingMovesTheBar) {
    struct Case { int bar; int wantBar; std::vector<std::string> left; };
    for (const auto& c : {Case{3, 2, {"A", "B", "D", "E"}}, Case{5, 4, {"A", "B", "C", "D"}},
                          Case{1, 1, {"B", "C", "D", "E"}}}) {
        UseMasks({"A", "B", "C", "D", "E"});
        lists->FileMaskBar = static_cast<std::int16_t>(c.bar);
        Keys().Extended(key::Del);
        ASSERT_TRUE(RunFiles());
        EXPECT_EQ(ListEntries(), c.left) << c.bar;
        EXPECT_EQ(BarRow(), c.wantBar) << c.bar;
        Keys().Type("\x1b");
        EXPECT_FALSE(RunFiles());
    }
}

TEST_F(ListsTest, DeletingTheOnlyEntryLeavesAnEmptyListThatEnterIgnores) {
    Keys().Extended(key::Del).Type("\r");
    ASSERT_TRUE(RunDirectories());
    EXPECT_TRUE(ListEntries().empty());
    EXPECT_EQ(lists->DirectoryCount, 0);
    EXPECT_FALSE(Shows("Directory :"));
    // The list is already empty here, so this Del brings up the message instead.
    Keys().Extended(key::Del);
    ASSERT_TRUE(RunDirectories());
    EXPECT_TRUE(Shows("No directories defined."));
    EXPECT_TRUE(Shows("OK"));
}

TEST_F(ListsTest, NinthEntryIsRefused) {
    UseMasks({"A", "B", "C", "D", "E", "F", "G", "H"});
    Keys().Extended(key::Ins);
    ASSERT_TRUE(RunFiles());
    EXPECT_TRUE(Shows("No more files allowed."));
    EXPECT_EQ(lists->FileMaskCount, 8);
    EXPECT_EQ(ListEntries().size(), 8u);
    EXPECT_EQ(StoredMasks().back(), "H");
}

TEST_F(ListsTest, BarMovesWithinTheEntries) {
    UseMasks({"A", "B", "C", "D", "E", "F", "G", "H"});
    struct Case { std::vector<std::uint8_t> keys; int want; };
    for (const auto& c : {Case{{key::End}, 8}, Case{{key::End, key::Down}, 8}, Case{{key::PgDn, key::Up}, 7},
                          Case{{key::End, key::PgUp, key::PgUp}, 1}, Case{{key::Down, key::Home}, 1}}) {
        // The bar outlives a run, so each case has to put it back on the first entry.
        lists->FileMaskBar = 1;
        for (auto k : c.keys) Keys().Extended(k);
        ASSERT_TRUE(RunFiles());
        EXPECT_EQ(BarRow(), c.want);
        Keys().Type("\x1b");
        EXPECT_FALSE(RunFiles());
    }
}

TEST_F(ListsTest, BarPositionIsKeptAndLimitedToTheNextList) {
    UseMasks({"A", "B", "C", "D", "E", "F", "G"});
    Keys().Extended(key::Down).Extended(key::Down).Extended(key::Down).Extended(key::Down).Extended(key::Down)
        .Type("\x1b");
    EXPECT_FALSE(RunFiles());
    EXPECT_EQ(lists->FileMaskBar, 6);
    // UseMasks leaves the bar at 6, beyond the two new entries; opening the list brings it down to
    // 2.
    UseMasks({"X", "Y"});
    ASSERT_TRUE(RunFiles());
    EXPECT_EQ(BarRow(), 2);
}

// Of the 60 characters typed 58 are kept, in upper case. The entry lands in slot 2 because the
// default *.* sorts before it.
TEST_F(ListsTest, DirectoryEntryBoxTakes58Characters) {
    Keys().Extended(key::Ins).Type(std::string(60, 'd') + "\r");
    ASSERT_TRUE(RunDirectories());
    EXPECT_EQ(Buffer().Directory(2).Str(), std::string(58, 'D'));
}

}  // namespace
}  // namespace qm::testing
