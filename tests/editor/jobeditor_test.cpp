// The job editor as the user sees it: moving between the fields, what a field stores,
// the checks on F10, Esc's questions and what reaches the job list.
#include "editor/jobeditor.h"

#include <gtest/gtest.h>

#include "support/editorfixture.h"
#include "platform/programexit.h"

namespace qm::testing {
namespace {

// Each test queues keys and then calls EditUntilKeysEnd. True means that the keys ran out with the
// form or one of its boxes still open, false that the editor returned. The first argument is false
// for a new job and true for the job picked with Select; the second is true for the access
// monitoring job.
class JobEditorTest : public EditorTest {
protected:
    void SetUp() override { Start(); }
    // The form position of the cursor.
    int CursorColumn() const { return ui.t.page.cursorColumn - formWindow.left; }
    int CursorRow() const { return ui.t.page.cursorRow - formWindow.top; }
    // An option field is active when its left marker stands before it.
    bool OptionActiveAt(int column, int row) const { return FormRow(row, column - 2, column - 2) == "\x10"; }
    // The reference leads to the record in the job list, not to the edit buffer. A test may go on
    // changing the record after this call, as long as it does so before the edit starts.
    JobRecord& Existing(std::string_view jobDescription) {
        JobRecord& job = AddJob(jobDescription);
        Select(jobDescription);
        return job;
    }
};

TEST_F(JobEditorTest, UpFromDescriptionGoesToFilesAndDownComesBack) {
    Keys().Extended(key::Up);
    ASSERT_TRUE(EditUntilKeysEnd(false));
    EXPECT_TRUE(OptionActiveAt(65, 11));
    EXPECT_EQ(Row(25).substr(0, 40), "1Help 2Schedule 4List 10Accept EscExit  ");
    Keys().Extended(key::Up).Extended(key::Up).Extended(key::Down).Extended(key::Down);
    ASSERT_TRUE(EditUntilKeysEnd(false));
    EXPECT_EQ(CursorRow(), 2);
    EXPECT_EQ(CursorColumn(), 23);
}

TEST_F(JobEditorTest, SubmittedJobSkipsTheDescription) {
    Existing("DONE").SetSubmitted(1);
    ASSERT_TRUE(EditUntilKeysEnd(true));
    EXPECT_EQ(CursorRow(), 3);
    Keys().Extended(key::Up);
    ASSERT_TRUE(EditUntilKeysEnd(true));
    EXPECT_TRUE(OptionActiveAt(65, 11));
}

TEST_F(JobEditorTest, MonitoringJobSkipsDescriptionOperationAndRestoreAndHasNoSchedule) {
    jobs.MakeAccessMonitoringJob("FS1");
    jobs.FindJob(1)->record.SetOperation(JobRecord::kCheckIntegrity);
    ASSERT_TRUE(EditUntilKeysEnd(true, true));
    EXPECT_EQ(CursorRow(), 3);
    EXPECT_EQ(Row(25).substr(0, 25), "1Help 10Accept EscExit   ");
    // Volume, path, log, append, message, then quick scanning: 13, 14, 15 and 16 pass by.
    Keys().Type("\t\t\t\t\t").Extended(key::F2);
    ASSERT_TRUE(EditUntilKeysEnd(true, true));
    EXPECT_TRUE(OptionActiveAt(29, 17));
    EXPECT_FALSE(Shows(" Job Scheduling "));
}

TEST_F(JobEditorTest, StartingPathLosesItsLeadingBackslash) {
    struct Case { const char* typed; const char* want; };
    // A leading backslash is dropped, so \PUBLIC is stored as PUBLIC. A backslash alone is kept,
    // and a blank entry turns into one, so the stored path is not left empty.
    for (const auto c : {Case{"\\PUBLIC", "PUBLIC"}, Case{"\\", "\\"}, Case{" ", "\\"}, Case{"USERS", "USERS"}}) {
        // Two tabs lead from Description over Volume to the path. The last tab leaves the field,
        // and with that the typed text is stored.
        Keys().Type("\t\t").Type(c.typed).Type("\t");
        ASSERT_TRUE(EditUntilKeysEnd(false));
        EXPECT_EQ(Buffer().StartPath().Str(), c.want) << c.typed;
    }
}

TEST_F(JobEditorTest, IllegalLogFileNameOffersRetryOrQuit) {
    // Three tabs reach the log file field. The plus sign is not allowed in a DOS file name, and
    // the check comes when the cursor leaves the field.
    Keys().Type("\t\t\tA+B.TXT\t");
    ASSERT_TRUE(EditUntilKeysEnd(false));
    EXPECT_TRUE(Shows("Illegal file name."));
    EXPECT_TRUE(Shows("Retry"));
    Keys().Type("\t\t\tA+B.TXT\t\r");  // Retry
    ASSERT_TRUE(EditUntilKeysEnd(false));
    // Retry puts the cursor back at the start of the log file field, in row 5.
    EXPECT_EQ(CursorRow(), 5);
    EXPECT_EQ(CursorColumn(), 23);
    // The job has a description and a volume here, so a plain Esc would ask whether to add it.
    // Giving up on the box closes the form without that question and stores nothing.
    Keys().Type("NEW\t\t\tA+B.TXT\t\x1b");  // Esc on the box: the form closes
    EXPECT_FALSE(EditUntilKeysEnd(false));
    EXPECT_EQ(jobs.JobCount(), 0);
    EXPECT_FALSE(Shows("Add Job to list ?"));
}

TEST_F(JobEditorTest, NonScanOperationBlanksTheActionWhenTheCursorPasses) {
    Existing("SCAN");
    // To Operation, then two steps to Check Integrity, and on.
    Keys().Type("\t\t\t\t\t\t").Type("  ");
    ASSERT_TRUE(EditUntilKeysEnd(true));
    // Stepping through the operations does not touch the Action row as long as the cursor stays in
    // the Operation field.
    EXPECT_EQ(FormRow(14, 23, 42), "Remove Viruses From ");
    // The broken-off run stored nothing in the list, so the job starts as a scan again and two
    // steps reach Check Integrity once more.
    Select("SCAN");
    Keys().Type("\t\t\t\t\t\t").Type("  \t");
    ASSERT_TRUE(EditUntilKeysEnd(true));
    EXPECT_EQ(FormRow(14, 22, 43), "[                    ]");
    EXPECT_EQ(FormAttr(23, 14), MakeAttr(ui.colors.Color(color::ValueFg), 1));
    // One tab from Operation passes over both Action and the move path and stops at row 16.
    EXPECT_TRUE(OptionActiveAt(29, 16));
    EXPECT_EQ(Buffer().Operation(), JobRecord::kCheckIntegrity);
    // Only the screen row is blanked. The record keeps its action.
    EXPECT_EQ(Buffer().Action(), JobRecord::kRemoveVirus);
}

TEST_F(JobEditorTest, MovePathIsCompletedWithTheVolume) {
    struct Case { const char* volume; const char* typed; const char* want; };
    for (const auto c : {Case{"*", "DATA:VIRUS", "DATA:\\VIRUS"}, Case{"SYS:", "VIRUS", "SYS:\\VIRUS"},
                         Case{"SYS:", "SYS:\\", "SYS:"}, Case{"SYS:", "VOL1:\\A\\", "VOL1:\\A"}}) {
        // Every pass adds another job, and the typed path in its description gives each a name of
        // its own for Select to find.
        JobRecord& job = Existing(std::string("MOVE ") + c.typed);
        job.SetAction(JobRecord::kMoveFile);
        job.SetVolume(c.volume);
        // Eight tabs lead from Description to the move path. That field is reached because the
        // action is to move files.
        Keys().Type("\t\t\t\t\t\t\t\t").Type(c.typed).Type("\t");
        ASSERT_TRUE(EditUntilKeysEnd(true));
        EXPECT_EQ(Buffer().MovePath().Str(), c.want) << c.typed;
        EXPECT_TRUE(OptionActiveAt(29, 16)) << c.typed;
    }
}

TEST_F(JobEditorTest, MovePathNeedsAVolumeAndAPath) {
    JobRecord& job = Existing("MOVE");
    job.SetAction(JobRecord::kMoveFile);
    // The job's volume "*" names no single volume, so VIRUS has nothing to be completed with.
    job.SetVolume("*");
    Keys().Type("\t\t\t\t\t\t\t\tVIRUS\t");
    ASSERT_TRUE(EditUntilKeysEnd(true));
    EXPECT_TRUE(Shows("Volume should be specified"));
    Select("MOVE");
    // Esc on the box leads back into the field, where only a usable path leaves it.
    Keys().Type("\t\t\t\t\t\t\t\tVIRUS\t\x1b").Type("DATA:X\t");
    ASSERT_TRUE(EditUntilKeysEnd(true));
    // DATA:X brings its own volume and is accepted although the job still has "*".
    EXPECT_EQ(Buffer().MovePath().Str(), "DATA:\\X");
    // With a real volume in the job, a blank entry fails on the path instead, so the other message
    // appears.
    job.SetVolume("SYS:");
    Select("MOVE");
    Keys().Type("\t\t\t\t\t\t\t\t \t");
    ASSERT_TRUE(EditUntilKeysEnd(true));
    EXPECT_TRUE(Shows("Path should be specified"));
}

TEST_F(JobEditorTest, F10OpensTheScheduleUnlessItWasOpened) {
    Keys().Type("NEW").Extended(key::F10);
    ASSERT_TRUE(EditUntilKeysEnd(false));
    EXPECT_TRUE(Shows(" Job Scheduling "));
    Keys().Type("NEW").Extended(key::F2).Extended(key::F10).Extended(key::F10);
    ASSERT_TRUE(EditUntilKeysEnd(false));
    EXPECT_FALSE(Shows(" Job Scheduling "));
    EXPECT_TRUE(Shows("Submit Job?"));
}

// The editor's submits reach a qmserver's NLM.
class JobEditorNlmTest : public JobEditorTest {
protected:
    void SetUp() override {
        AttachNlm();
        Start();
    }
};

TEST_F(JobEditorNlmTest, NoToSubmitStillStoresTheJobAndYesSubmitsIt) {
    Keys().Type("NEW").Extended(key::F10).Extended(key::F10).Type("N");
    EXPECT_FALSE(EditUntilKeysEnd(false));
    ASSERT_EQ(jobs.JobCount(), 1);
    EXPECT_EQ(jobs.FindJob(1)->record.Description(), "NEW");
    EXPECT_EQ(jobs.FindJob(1)->record.LogFile(), "QM000000.LOG");
    EXPECT_EQ(ActiveOnNlm(), "");
    Select("NEW");
    Keys().Type("NEWER").Extended(key::F10).Extended(key::F10).Type("Y");
    EXPECT_FALSE(EditUntilKeysEnd(true));
    ASSERT_EQ(jobs.JobCount(), 1);
    EXPECT_EQ(jobs.FindJob(1)->record.Description(), "NEWER");
    EXPECT_EQ(jobs.FindJob(1)->record.Submitted(), 1);
    EXPECT_EQ(ActiveOnNlm(), "NEWER,");
}

// Without an NLM the submit ends in "Can't communicate with Quillmar.NLM", and the new
// job is not added.
TEST_F(JobEditorTest, AFailedSubmitStoresNothing) {
    Keys().Type("NEW").Extended(key::F2).Extended(key::F10).Extended(key::F10).Type("Y");
    ASSERT_TRUE(EditUntilKeysEnd(false));  // stops in the message's box
    EXPECT_TRUE(Shows("Can't communicate with Quillmar.NLM"));
    Keys().Type("NEW").Extended(key::F2).Extended(key::F10).Extended(key::F10).Type("Y\r");
    EXPECT_FALSE(EditUntilKeysEnd(false));
    EXPECT_EQ(jobs.JobCount(), 0);
}

TEST_F(JobEditorTest, F10ChecksDescriptionAndVolume) {
    Keys().Extended(key::F10);
    ASSERT_TRUE(EditUntilKeysEnd(false));
    EXPECT_TRUE(Shows("No Description defined."));
    Keys().Type("NEW\t ").Extended(key::F10);
    ASSERT_TRUE(EditUntilKeysEnd(false));
    EXPECT_TRUE(Shows("No Volume name defined."));
    Keys().Type("NEW\t ").Extended(key::F10).Type("\r");  // Retry
    ASSERT_TRUE(EditUntilKeysEnd(false));
    EXPECT_EQ(CursorRow(), 3);
    Keys().Type("NEW\t ").Extended(key::F10).Type("\x1b");
    EXPECT_FALSE(EditUntilKeysEnd(false));
    EXPECT_EQ(jobs.JobCount(), 0);
}

TEST_F(JobEditorTest, EscWithAnEmptyVolumeLeavesAtOnce) {
    Existing("KEEP");
    // Without a volume the job could not be kept, so Esc asks no question and the changed
    // description is lost as well.
    Keys().Type("CHANGED\t \x1b");
    EXPECT_FALSE(EditUntilKeysEnd(true));
    EXPECT_EQ(jobs.FindJob(1)->record.Description(), "KEEP");
    EXPECT_EQ(jobs.FindJob(1)->record.Volume(), "SYS:");
}

TEST_F(JobEditorTest, EscOnACompleteNewJobAsksToAddIt) {
    // A description is enough to make a new job complete, because the volume has its default.
    Keys().Type("NEW\x1bY");
    EXPECT_FALSE(EditUntilKeysEnd(false));
    EXPECT_EQ(jobs.JobCount(), 1);
    Keys().Type("NEW\x1b");
    ASSERT_TRUE(EditUntilKeysEnd(false));  // stops in the question's box
    EXPECT_TRUE(Shows("Add Job to list ?"));
}

TEST_F(JobEditorTest, EscOnAnExistingJobAsksToKeepTheChanges) {
    Existing("NEW");
    // N drops the changes: they were made in the edit buffer, and the record in the list still
    // says NEW.
    Keys().Type("OTHER\x1bN");
    EXPECT_FALSE(EditUntilKeysEnd(true));
    EXPECT_EQ(jobs.FindJob(1)->record.Description(), "NEW");
    Select("NEW");
    Keys().Type("OTHER\x1b");
    ASSERT_TRUE(EditUntilKeysEnd(true));  // stops in the question's box
    EXPECT_TRUE(Shows("Keep Job changes ?"));
}

TEST_F(JobEditorTest, NewJobAfterOneWithThreeDirectoriesListsOnlyTheDefault) {
    JobRecord& job = Existing("THREE");
    job.SetDirectory(1, "\\A");
    job.SetDirectory(2, "\\B");
    job.SetDirectory(3, "\\C");
    Keys().Extended(key::Up).Extended(key::Up).Extended(key::F4).Extended(key::End).Type("\x1b\x1bN");
    EXPECT_FALSE(EditUntilKeysEnd(true));
    EXPECT_EQ(lists->DirectoryBar, 3);
    Keys().Extended(key::Up).Extended(key::Up).Extended(key::F4);
    ASSERT_TRUE(EditUntilKeysEnd(false));
    EXPECT_EQ(ListEntries(), (std::vector<std::string>{"*.*"}));
    EXPECT_EQ(BarRow(), 1);
}

TEST_F(JobEditorTest, ListChangesShowInThePreview) {
    Keys().Extended(key::Up).Extended(key::F4).Extended(key::Ins).Type("*.BAT\r\x1b");
    ASSERT_TRUE(EditUntilKeysEnd(false));
    EXPECT_EQ(FormRow(13, 53, 70), "*.BAT" + std::string(13, ' '));
    EXPECT_EQ(FormRow(17, 53, 70), "*.SYS" + std::string(13, ' '));
}

TEST_F(JobEditorTest, RecipientsAreReadBackCutTo32AndAtMostEight) {
    Keys().Type("\t\t\t\t\t ").Extended(key::F4);
    // Ten names added on the recipients screen, which hands them back in that order.
    std::vector<std::string> names{std::string(40, 'R'), "JOE"};
    for (int i = 3; i <= 10; ++i) names.push_back("USER" + std::to_string(i));
    for (const std::string& name : names) Keys().After(1).Extended(key::Ins).Type(name + "\r");
    Keys().After(1).Type("\x1b\r");  // "Save data?" Yes
    ASSERT_TRUE(EditUntilKeysEnd(false));
    EXPECT_EQ(Buffer().SendMessage(), 1);
    EXPECT_EQ(Buffer().Recipient(1).Str(), std::string(32, 'R'));
    EXPECT_EQ(Buffer().Recipient(2).Str(), "JOE");
    EXPECT_EQ(Buffer().Recipient(8).Str(), "USER8");
    EXPECT_EQ(FormRow(10, 4, 36), std::string(32, 'R') + " ");
    EXPECT_EQ(FormRow(11, 4, 36), "JOE" + std::string(30, ' '));
}

// Back from the recipients the form is written again: a value the editor stored shorter
// than it was typed (the starting path without its leading backslash, the description
// without its leading blanks, the move path without its last backslash) leaves nothing
// of the typed text in its field.
TEST_F(JobEditorTest, BackFromTheRecipientsEachFieldShowsItsValueAsStored) {
    // Tabs to the field, what is typed there, then Tabs or Ups on to Send Message.
    struct Case { int row; int tabs; const char* typed; int tabsOn; int ups; const char* stored; };
    for (const auto c : {Case{4, 2, "\\APPS", 3, 0, "APPS"}, Case{2, 0, "  NIGHTLY", 5, 0, "NIGHTLY"},
                         Case{15, 8, "SYS:\\QUARANTINE\\", 0, 3, "SYS:\\QUARANTINE"}}) {
        JobRecord& job = Existing(c.typed);
        job.SetSendMessage(1);
        job.SetAction(JobRecord::kMoveFile);
        Tabs(c.tabs).Type(c.typed);
        Tabs(c.tabsOn);
        for (int i = 0; i < c.ups; ++i) Keys().Extended(key::Up);
        Keys().Extended(key::F4).After(1).Type("\x1b");  // the recipients screen left as it was
        ASSERT_TRUE(EditUntilKeysEnd(true));
        std::string field = c.stored;
        field.resize(24, ' ');
        EXPECT_EQ(FormRow(c.row, 22, 47), "[" + field + "]") << c.typed;
    }
}

TEST_F(JobEditorTest, RecipientsScreenIsNotOpenedWhenSendMessageIsNo) {
    Keys().Type("\t\t\t\t\t").Extended(key::F4);
    ASSERT_TRUE(EditUntilKeysEnd(false));
    EXPECT_FALSE(Shows(" Send Message to: "));
}

TEST_F(JobEditorTest, NoMemoryForTheNewJobOffersContinueOrQuit) {
    AddJob("FIRST");  // the first job takes the list's head node; a second needs memory
    ui.t.allocator.FailAt(1, true);
    Keys().Type("NEW").Extended(key::F2).Extended(key::F10).Extended(key::F10).Type("N\r");
    EXPECT_FALSE(EditUntilKeysEnd(false));
    EXPECT_EQ(jobs.JobCount(), 1);
    EXPECT_EQ(ui.boxes.ButtonCaptions[0], "Retry");
    Keys().Type("NEW").Extended(key::F2).Extended(key::F10).Extended(key::F10).Type("N\x1b");
    EXPECT_THROW(EditUntilKeysEnd(false), ProgramExit);
    EXPECT_EQ(exit.exits, std::vector<bool>{true});  // the console's way out, main window open
}

TEST_F(JobEditorTest, NoMemoryBoxHasContinueAndQuit) {
    AddJob("FIRST");
    ui.t.allocator.FailAt(1, true);
    Keys().Type("NEW").Extended(key::F2).Extended(key::F10).Extended(key::F10).Type("N");
    ASSERT_TRUE(EditUntilKeysEnd(false));
    EXPECT_TRUE(Shows("Not enough memory."));
    EXPECT_TRUE(Shows("Continue"));
    EXPECT_TRUE(Shows("Quit"));
}

}  // namespace
}  // namespace qm::testing
