/*
 * Plays scripted keys into the recipients screen and checks the rows on the text page, the
 * exchange file QMMSG.USR, or both. A test first writes the exchange file, then queues all its
 * keys through Keys(), and only then opens the screen, since that one call runs the whole
 * dialogue. Open() is for scripts that leave the screen; OpenUntilKeysEnd() is for those that stop
 * inside it, so that the page can be read as it stood. The user chooser is fed by a server on the
 * loopback address.
 */
#include "recipients/recipientsscreen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "files/dosfilepaths.h"
#include "platform/testing/recordingchildprogram.h"
#include "support/recipientsfixture.h"
#include "support/loopback.h"
#include "support/testkeys.h"

namespace qm::testing {
namespace {

// Port 0 lets the kernel pick a free port, which the fixture asks for afterwards. A bad
// description throws, because gtest's ASSERT macros cannot be used in a function that returns a
// value.
server::ServerDescription ServerWithUsers() {
    std::string error;
    auto d = server::ParseServerDescription(
        "server FS1\nlisten 127.0.0.1:0\nnetwork 00000001\nuser JOE\nuser ANN\nconnection 3 ANN 127.0.0.1:4003" QM_TEST_KEY "\n",
        "test", error);
    if (!d) throw std::runtime_error(error);
    return *d;
}

// Members are built in the order they are declared, and later ones use earlier ones: the server
// must run before ws can take its port, and screen comes last because it is given most of the
// others. The toolkit is started in the constructor's body, after all of them.
struct ScreenTest : RecipientsBase, ::testing::Test {
    ScreenTest() { k.Start(); }
    ScreenToolkit& toolkit = k.toolkit;
    RunningServer server{ServerWithUsers()};
    Workstation ws{{{"FS1", server->NcpPort()}}};
    NetworkUsers users{toolkit, *ws.services, k.boxes};
    DosFilePaths paths{disk->dos, description};
    RecordingChildProgram child;
    ProgramRunner runner{k.shared, disk->files, paths, k.input, k.t.mouse, child, k.trace};
    LineInput lineInput{k.toolkit, k.tones, k.boxes};
    MessageRecipients screen{toolkit, {*recipients, disk->files, lineInput, k.boxes, *ws.services, users, runner}};

    // Keys come after a moment, so that the sorting before them does not take them.
    ScriptedKeyboard& Keys() { return k.t.keyboard.After(1); }
    void Open() { screen.ChooseRecipients(k.windows.ListWindow, "FS1"); }
    // Runs the screen until the keys run out, with the screen left as it was then.
    void OpenUntilKeysEnd() { EXPECT_THROW(Open(), KeyScriptEnded); }
    // Item row r of the screen: the name column.
    std::string Name(int r) { return Trim(k.Row(10 + r, 7, 54)).Str(); }
    // Attr takes the column before the row, the other way round from Row. Row 10 holds the
    // heading, so item 1 is on row 11.
    bool BarOn(int r) { return k.t.page.Attr(7, 10 + r) == 0x70; }
    bool Shows(const std::string& text) {
        for (int r = 1; r <= 25; ++r)
            if (k.Row(r).find(text) != std::string::npos) return true;
        return false;
    }
};

TEST_F(ScreenTest, NoNamesShowOneBlankRowAndInsReplacesIt) {
    tmp.Write("c/QMMSG.USR", "");
    Keys().Extended(key::Ins).Type("smith\r");
    // Keys() with nothing typed adds a moment but no key before the script runs out.
    Keys();
    OpenUntilKeysEnd();
    EXPECT_NE(k.Row(9).find(" Send Message to: "), std::string::npos);
    // Columns 6 to 57 are 52 characters: one blank, the nine of the heading, forty blanks and two
    // more.
    EXPECT_EQ(k.Row(10, 6, 57), " " + std::string("User Name") + std::string(40, ' ') + "  ");
    EXPECT_EQ(Name(1), "SMITH");
    EXPECT_EQ(Name(2), "");
    EXPECT_TRUE(BarOn(1));
}

TEST_F(ScreenTest, DeletingTheLastNameBringsTheBlankRowBackWhereNothingActs) {
    tmp.Write("c/QMMSG.USR", "BOB\r\n");
    Keys().Extended(key::Del).Type("\r");  // "Delete?" Yes
    // On the blank row F8, Del and F3 must open nothing: a box would take the Esc meant for the
    // screen, and the Enter would no longer answer the question about saving.
    Keys().Extended(key::F8).Extended(key::Del).Extended(key::F3).Type("\x1b\r");  // "Save data?" Yes
    Open();
    EXPECT_TRUE(k.t.keyboard.Finished());
    EXPECT_EQ(Exchange(), "");
    EXPECT_FALSE(tmp.Exists("c/qm/QMMSG.TMP"));
}

TEST_F(ScreenTest, ANameThatAnotherRowHasIsRefused) {
    tmp.Write("c/QMMSG.USR", "SMITH\r\n");
    // The name is typed in lower case and still collides with SMITH. The script stops there, so
    // the refusal is still on the page.
    Keys().Extended(key::Ins).Type("smith\r");
    OpenUntilKeysEnd();
    EXPECT_TRUE(Shows("User Name already exists!"));
}

TEST_F(ScreenTest, QuitOnTheRefusalDropsTheNewRowAndItsChange) {
    tmp.Write("c/QMMSG.USR", "SMITH\r\n");
    // The Esc follows in the same run of keys and goes to the refusal, not to the list.
    Keys().Extended(key::Ins).Type("smith\r\x1b");
    Keys();
    OpenUntilKeysEnd();
    EXPECT_EQ(Name(1), "SMITH");
    EXPECT_EQ(Name(2), "");
}

TEST_F(ScreenTest, InsThenEscInTheNameFieldLeavesTheListUnmodified) {
    tmp.Write("c/QMMSG.USR", "BOB\r\n");
    // A modified list would ask "Save data?" on the second Esc and wait for an answer.
    Keys().Extended(key::Ins).Type("ann\x1b");
    Keys().Type("\x1b");
    Open();
    EXPECT_EQ(Exchange(), "BOB\r\n");
    EXPECT_FALSE(tmp.Exists("c/qm/QMMSG.TMP"));
}

TEST_F(ScreenTest, EscWithoutChangesAsksNothingAndKeepsTheExchangeFile) {
    tmp.Write("c/QMMSG.USR", "BOB\r\n  ANN\r\n");
    Keys().Type("\x1b");
    Open();
    // The names are compared byte for byte, with the blanks before ANN.
    EXPECT_EQ(Exchange(), "BOB\r\n  ANN\r\n");
    EXPECT_FALSE(tmp.Exists("c/qm/QMMSG.TMP"));
}

TEST_F(ScreenTest, SaveByF2ThenEscHandsTheSavedNamesBackInTheirOrder) {
    tmp.Write("c/QMMSG.USR", "BOB\r\n");
    Keys().Extended(key::Ins).Type("ann\r");
    Keys().Extended(key::F2).Type("\r");  // "Save data?" Yes
    Keys().Type("\x1b");
    Open();
    EXPECT_TRUE(k.t.keyboard.Finished());
    // The screen shows the names sorted, but the file keeps the order they were entered in, so ANN
    // stays behind BOB.
    EXPECT_EQ(Exchange(), "BOB\r\nANN\r\n");
}

TEST_F(ScreenTest, F3FindsTheFirstRowContainingTheTextAndF4TheNext) {
    tmp.Write("c/QMMSG.USR", "ZED\r\nJSMITHERS\r\nBOB\r\nASMITH\r\n");
    // The rows are sorted as ASMITH, BOB, JSMITHERS, ZED. End puts the bar on ZED, so a hit on row
    // 1 shows that F3 searches from the top and not from the bar.
    Keys().Extended(key::End).Extended(key::F3).Type("smi\r");
    Keys();
    OpenUntilKeysEnd();
    EXPECT_EQ(Name(1), "ASMITH");
    EXPECT_TRUE(BarOn(1));
}

TEST_F(ScreenTest, F4FindsTheNextBelowTheBarAndStaysWhenThereIsNone) {
    tmp.Write("c/QMMSG.USR", "ZED\r\nJSMITHERS\r\nBOB\r\nASMITH\r\n");
    Keys().Extended(key::F3).Type("smi\r");
    // The first F4 goes from row 1 to JSMITHERS on row 3. The second finds nothing below and must
    // not wrap round to ASMITH.
    Keys().Extended(key::F4).Extended(key::F4);
    OpenUntilKeysEnd();
    EXPECT_EQ(Name(3), "JSMITHERS");
    EXPECT_TRUE(BarOn(3));
    EXPECT_FALSE(BarOn(1));
}

TEST_F(ScreenTest, EnterDoesNotLeave) {
    tmp.Write("c/QMMSG.USR", "BOB\r\n");
    Keys().Type("\r\r");
    // The proof is that the key script runs out: had Enter left the screen, Open() would have
    // returned without throwing.
    OpenUntilKeysEnd();
    EXPECT_EQ(Name(1), "BOB");
}

TEST_F(ScreenTest, F2InTheNameFieldPicksAUserOfTheServer) {
    tmp.Write("c/QMMSG.USR", "");
    Keys().Extended(key::Ins).Type("j").Extended(key::F2);
    Keys().Type("\r");  // the chooser's bar is on JOE
    // Esc leaves the list, and Enter answers the question about saving that the new name brings
    // up.
    Keys().Type("\x1b\r");
    Open();
    EXPECT_EQ(Exchange(), "JOE\r\n");
}

TEST_F(ScreenTest, EscInTheUserChooserDropsTheNewName) {
    tmp.Write("c/QMMSG.USR", "BOB\r\n");
    Keys().Extended(key::Ins).Type("j").Extended(key::F2);
    Keys().Type("\x1b");
    Keys();
    OpenUntilKeysEnd();
    EXPECT_EQ(Name(1), "BOB");
    // Esc in the chooser gives up the whole new row, not just the choice, so the j already typed
    // is gone too.
    EXPECT_EQ(Name(2), "");
}

TEST_F(ScreenTest, F6RunsTheShellAndComesBackToTheSameScreen) {
    tmp.Write("c/QMMSG.USR", "BOB\r\nANN\r\n");
    TextPage during;
    // The page is copied while the child has control, to be compared with the page after its
    // return.
    child.during = [&](const ChildRequest&) { during = k.t.page; };
    Keys().Extended(key::F6);
    Keys();
    OpenUntilKeysEnd();
    ASSERT_EQ(child.requests.size(), 1u);
    EXPECT_EQ(child.requests[0].program, "c:\\command.com");
    EXPECT_TRUE(child.requests[0].arguments.empty());
    // Rows 1 to 24: the hot-key line is put back when the ended key script unwinds the screen.
    const auto& now = k.t.page.Bytes();
    const auto& then = during.Bytes();
    // A row is 80 cells of a character and an attribute, 160 bytes, so 24 rows are 3840 bytes and
    // row 25 is left out.
    EXPECT_TRUE(std::equal(now.begin(), now.begin() + 24 * 160, then.begin()));
    EXPECT_EQ(Name(1), "ANN");
}

}  // namespace
}  // namespace qm::testing
