// The job form as the user sees it: the template, a new job's defaults and the previews.
#include "editor/jobform.h"

#include <gtest/gtest.h>

#include "support/editorfixture.h"

namespace qm::testing {
namespace {

using testing::Cp437;

// One inner row of the right-hand boxes, 20 blanks between two bars. Cp437 turns the UTF-8 text
// into one byte per screen cell; without it the bars would take three bytes each and never match a
// row.
const std::string kSide = Cp437("│                    │");

TEST_F(EditorTest, TemplateIsDrawnInTheTitledFormWindow) {
    Start();
    form->DrawJobTemplate(false);
    // Row takes screen positions and FormRow positions inside the form window, so the frame's
    // corner is looked for on the screen itself.
    EXPECT_EQ(Row(4, 3, 77).substr(0, 1), Cp437("┌"));
    EXPECT_NE(Row(4).find(" Quillmar Scan Job Information "), std::string::npos);
    struct Case { int row; std::string text; };
    // Each text is compared with the whole row, so its blanks count too, and a label or frame that
    // moves by one column fails.
    for (const auto& c : std::initializer_list<Case>{
             {2, " Description.........[                        ]   Directories..[       ]"},
             {3, Cp437(" Volume..............[                        ]   ┌────────────────────┐")},
             {6, " Append Log File     [   ]                        " + kSide},
             {7, std::string(50, ' ') + kSide},
             {9, Cp437(" ┌────────────────────────────────────────────┐   └────────────────────┘")},
             {10, Cp437(" │") + std::string(44, ' ') + Cp437("│") + std::string(25, ' ')},
             {11, Cp437(" │") + std::string(44, ' ') + Cp437("│   Files........[       ]")},
             {13, " Operation...........[                ]           " + kSide},
             {14, " Action..............[                    ]       " + kSide},
             {16, " Restore Last Access Date..[   ]                  " + kSide},
             {18, Cp437(" Warn on Compressed Files..[   ]                  └────────────────────┘")}}) {
        EXPECT_EQ(FormRow(c.row), c.text) << "row " << c.row;
    }
}

TEST_F(EditorTest, NewJobShowsItsDefaults) {
    Start();
    // With no keys queued, the editor draws the form, waits for the first key and is broken off.
    // That leaves the untouched defaults on the screen and in the buffer.
    ASSERT_TRUE(EditUntilKeysEnd(false));
    EXPECT_EQ(FormRow(3, 22, 47), "[SYS:                    ]");
    EXPECT_EQ(FormRow(4, 22, 47), "[\\                       ]");
    EXPECT_EQ(FormRow(5, 22, 47), "[QM000000.LOG            ]");
    EXPECT_EQ(FormRow(6, 22, 26), "[No ]");
    EXPECT_EQ(FormRow(13, 22, 39), "[Scan   Programs ]");
    EXPECT_EQ(FormRow(14, 22, 43), "[Remove Viruses From ]");
    EXPECT_EQ(FormRow(17, 28, 32), "[Yes]");
    EXPECT_EQ(FormRow(2, 64, 72), "[Include]");
    EXPECT_EQ(FormRow(4, 52, 71), " *.*                ");
    EXPECT_EQ(FormRow(13, 52, 71), " *.COM              ");
    EXPECT_EQ(FormRow(16, 52, 71), " *.SYS              ");
    // There are four default masks for the five rows of the box, so the last row stays blank.
    EXPECT_EQ(FormRow(17, 52, 71), std::string(20, ' '));
    EXPECT_EQ(FormAttr(23, 3), MakeAttr(ui.colors.Color(color::ValueFg), formWindow.textBg));
    const JobRecord& job = Buffer();
    EXPECT_EQ(job.ServerName(), "FS1");
    EXPECT_EQ(job.ExtraFlag(), 1);
    EXPECT_EQ(job.Frequency(), JobRecord::kOnce);
    // A new job is scheduled for the current moment, so these values hold only while the fixture's
    // clock stands at 9:30 on 14 March 2026.
    EXPECT_EQ(job.ScheduleYear(), 2026);
    EXPECT_EQ(job.ScheduleMonth(), 3);
    EXPECT_EQ(job.ScheduleDay(), 14);
    EXPECT_EQ(job.ScheduleHour(), 9);
    EXPECT_EQ(job.ScheduleMinute(), 30);
    // Weekdays count from Sunday as 1, which makes Saturday 7.
    EXPECT_EQ(job.ScheduleWeekday(), 7);  // 14 March 2026 is a Saturday
}

TEST_F(EditorTest, NewJobLogFileIsNumberedByTheJobCountEvenIfTaken) {
    Start();
    for (int i = 0; i < 12; ++i) AddJob("JOB " + std::to_string(100 + i));
    // Twelve jobs give the new one the number 12. The first job already uses that name, and the
    // default is shown all the same.
    jobs.FindJob(1)->record.SetLogFile("QM000012.LOG");
    ASSERT_TRUE(EditUntilKeysEnd(false));
    EXPECT_EQ(FormRow(5, 23, 34), "QM000012.LOG");
}

TEST_F(EditorTest, RightHandBoxShowsFiveDirectoriesShortened) {
    Start();
    JobRecord& job = AddJob("SEVEN");
    // The fourth path has 22 characters, but a row shows 18. Leaving out VERY alone would still
    // take 21, so LONG goes as well, and \D\...\PATH\NAME fits with 16.
    const char* dirs[] = {"\\A", "\\B", "\\C", "\\D\\VERY\\LONG\\PATH\\NAME", "\\E", "\\F", "\\G"};
    for (int k = 1; k <= 7; ++k) job.SetDirectory(k, dirs[k - 1]);
    Select("SEVEN");
    ASSERT_TRUE(EditUntilKeysEnd(true));
    EXPECT_EQ(FormRow(4, 51, 72), Cp437("│ \\A                 │"));
    EXPECT_EQ(FormRow(7, 53, 70), "\\D\\...\\PATH\\NAME  ");
    EXPECT_EQ(FormRow(8, 53, 70), "\\E" + std::string(16, ' '));
    // The frame follows directly below the fifth directory, so \F and \G are not shown, though the
    // count still includes them.
    EXPECT_EQ(FormRow(9, 51, 72), Cp437("└────────────────────┘"));
    EXPECT_EQ(lists->DirectoryCount, 7);
}

TEST_F(EditorTest, NonScanJobShowsAnEmptyActionButItsMovePath) {
    Start();
    JobRecord& job = AddJob("CHECK");
    job.SetOperation(JobRecord::kCheckIntegrity);
    job.SetAction(JobRecord::kMoveFile);
    job.SetMovePath("SYS:\\VIRUS");
    Select("CHECK");
    ASSERT_TRUE(EditUntilKeysEnd(true));
    EXPECT_EQ(FormRow(13, 22, 39), "[Check  Integrity]");
    // The action is set to moving files, yet its row is blank because the operation is no scan.
    // The move path is shown regardless.
    EXPECT_EQ(FormRow(14, 22, 43), "[                    ]");
    EXPECT_EQ(FormRow(15, 22, 47), "[SYS:\\VIRUS              ]");
}

TEST_F(EditorTest, MonitoringJobHasABlankRestoreRow) {
    Start();
    jobs.MakeAccessMonitoringJob("FS1");
    jobs.FindJob(1);
    ASSERT_TRUE(EditUntilKeysEnd(true, true));
    // Other jobs have Restore Last Access Date in this row.
    EXPECT_EQ(FormRow(16, 1, 50), std::string(50, ' '));
    // The value is read from the screen itself, so this checks the label and the brackets,
    // whatever the setting is.
    EXPECT_EQ(FormRow(17, 1, 32), " Quick Scanning............[" + std::string(ui.Row(formWindow.top + 17, 32, 34)) + "]");
}

TEST_F(EditorTest, GermanYesNoTextsOverwriteTheBracket) {
    Start('G');
    ASSERT_TRUE(EditUntilKeysEnd(false));
    // The field is three columns wide, but the German texts are written five wide. Nein covers the
    // closing bracket in column 26 and puts a blank behind it.
    EXPECT_EQ(FormRow(6, 22, 27), "[Nein ");
    // Ja is padded to the same width, so its blanks also wipe out the bracket in column 32.
    EXPECT_EQ(FormRow(17, 28, 33), "[Ja   ");
}

TEST_F(EditorTest, ExistingJobWritesItsRecipientsToTheExchangeFile) {
    Start();
    JobRecord& job = AddJob("MAIL");
    job.SetSendMessage(1);
    job.SetRecipient(1, "ADMIN");
    // Slot 2 stays empty on purpose: the file must hold ADMIN and JOE on lines next to each other,
    // with no blank line for the gap.
    job.SetRecipient(3, "JOE");
    Select("MAIL");
    ASSERT_TRUE(EditUntilKeysEnd(true));
    EXPECT_EQ(tmp.Read("c/QM/QMMSG.USR"), "ADMIN\r\nJOE\r\n");
    EXPECT_EQ(FormRow(10, 4, 36), "ADMIN" + std::string(28, ' '));
}

}  // namespace
}  // namespace qm::testing
