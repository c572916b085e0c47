// The help viewer as the user sees it: F1, the topic's box on the page, a key closes it.
#include "toolkit/helpviewer.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <string>

#include "files/dosfilepaths.h"
#include "support/filesfixture.h"
#include "support/tempdir.h"
#include "wire/helpformat.h"
#include "support/toolkitfixture.h"

namespace qm::testing {
namespace {

using testing::Cp437;

// A help file laid out by hand, so that it can hold what the compiler refuses.
std::string HelpFile(const std::map<std::uint16_t, std::string>& topics, std::uint16_t indexWords) {
    // The file begins with an index of 16-bit words, low byte first, one per topic; a word left at
    // 0 marks a topic without text. Each topic must be below indexWords, because its word is
    // written at byte 2 * topic.
    std::string file(static_cast<std::size_t>(indexWords) * 2, '\0');
    for (const auto& [topic, text] : topics) {
        while (file.size() % 16) file.push_back('\0');
        // The index stores the text's offset divided by 16, hence the padding above. With 8 index
        // words and topic 3 alone, the text starts at byte 16, and bytes 6 and 7 hold 1 and 0.
        const auto paragraph = static_cast<std::uint16_t>(file.size() / 16);
        file[2u * topic] = static_cast<char>(paragraph & 0xFF);
        file[2u * topic + 1] = static_cast<char>(paragraph >> 8);
        file += text;
        file.push_back('\0');
    }
    return file;
}

std::string Lines(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += (i > 1 ? "\r" : "") + std::string("Line ") + std::to_string(i);
    return text;
}

// The toolkit and the file services on one shared state, over a host drive C:.
class HelpViewerTest : public ::testing::Test {
protected:
    HelpViewerTest() {
        tmp.MakeDir("c/QM");
        description.drives.push_back({'C', tmp / "c", ""});
        description.home = "C:\\QM";
    }
    // The disk comes first, because the paths and the viewer are built on it. The log of DOS calls
    // is cleared after the startup, so that tests count what ShowHelp does, and F1 is left as the
    // last key because the help opens for no other code.
    void StartHelp(char language = 'E') {
        disk = std::make_unique<HostDriveFiles>(description, ui.t, ui.shared, reporter, NoHalt());
        disk->Startup(ui.trace);
        paths = std::make_unique<DosFilePaths>(disk->dos, description);
        ui.Start();
        ui.windows.HelpWindow.animate = false;
        ui.colors.LanguageCode = language;
        viewer = std::make_unique<HelpViewer>(ui.toolkit, ui.boxes, disk->files, disk->dos, *paths);
        viewer->Startup();
        disk->dos.calls.clear();
        ui.shared.LastKey = key::F1;
        ui.shared.LastKeyExtended = true;
    }
    HelpViewerTest& WithHelp(const std::string& bytes) {
        tmp.Write("c/QM/VERAZ.HLP", bytes);
        return *this;
    }
    // Shows the topic and stops while the help waits for its key.
    void ShowAndStopAtTheWait(std::uint16_t topic, bool heading = false) {
        // With no key queued the wait throws, and the box stays on the page.
        EXPECT_THROW(viewer->ShowHelp(topic, "VERAZ.HLP", heading), KeyScriptEnded);
    }
    int ShownRows() const { return ui.windows.HelpWindow.bottom - ui.windows.HelpWindow.top - 1; }

    TempDir tmp;
    WorkstationDescription description;
    Toolkit ui;
    ScriptedReporter reporter{ui.shared};
    // Members are destroyed in reverse order, so the viewer goes before the paths and the disk it
    // was given.
    std::unique_ptr<HostDriveFiles> disk;
    std::unique_ptr<DosFilePaths> paths;
    std::unique_ptr<HelpViewer> viewer;
};

TEST_F(HelpViewerTest, ATopicOf25LinesShowsItsFirst19) {
    WithHelp(HelpFile({{3, Lines(25)}}, 8));
    StartHelp();
    ShowAndStopAtTheWait(3);
    EXPECT_EQ(ShownRows(), 19);
    const auto& win = ui.windows.HelpWindow;
    EXPECT_EQ(ui.Row(win.top + 1, win.left + 1, win.left + 10), "  Line 1  ");
    EXPECT_EQ(ui.Row(win.bottom - 1, win.left + 1, win.left + 10), "  Line 19 ");
    EXPECT_EQ(ui.Row(25, 1, 16), "Press any key...");
}

TEST_F(HelpViewerTest, ALongLineIsCutSoThatTheBoxStandsOnTheScreen) {
    WithHelp(HelpFile({{1, std::string(90, 'x') + "\rshort"}}, 2));
    StartHelp();
    ShowAndStopAtTheWait(1);
    const auto& win = ui.windows.HelpWindow;
    EXPECT_EQ(win.left, 1);
    EXPECT_EQ(win.right, 80);  // frame, margin, a blank and 75 characters, margin, frame
    // Columns 2 and 3 are the margin and the blank; 4 to 78 hold the 75 characters kept of the 90.
    EXPECT_EQ(ui.Row(win.top + 1, 2, 80), "  " + std::string(75, 'x') + Cp437(" │"));
}

// The longest line the help compiler takes is shown whole, inside the frame.
TEST_F(HelpViewerTest, TheLongestLineTheCompilerTakesIsShownWhole) {
    // Ties the compiler's limit to the viewer's width: a line of exactly this length is shown
    // uncut, and one character more is refused below.
    const std::string longest(kHelpLineMaxChars, 'y');
    const HelpCompileResult compiled = CompileHelpSource("@topic 1\nHeading\n" + longest + "\n", "h.txt");
    ASSERT_TRUE(compiled.Ok()) << compiled.errors.front();
    WithHelp(std::string(compiled.file.begin(), compiled.file.end()));
    StartHelp();
    ShowAndStopAtTheWait(1);
    const TextWindow& win = ui.windows.HelpWindow;
    EXPECT_EQ(ui.Row(win.top + 2, win.left, win.right), Cp437("│  ") + longest + Cp437(" │"));
    EXPECT_FALSE(CompileHelpSource("@topic 1\n" + longest + "y\n", "h.txt").Ok());
}

TEST_F(HelpViewerTest, NothingIsShownForATopicWithoutTextOrPastTheIndexOrAMissingFile) {
    struct Case { std::uint16_t topic; bool fileThere; };
    // The index has 4 words and the text starts at byte 16. Topic 2 has a zero word; the word of
    // topic 9 would be at byte 18, inside the text, and that of topic 400 at byte 800, past the
    // end. The last case removes the file that the earlier ones wrote.
    for (auto c : std::initializer_list<Case>{{2, true}, {9, true}, {400, true}, {1, false}}) {
        if (c.fileThere) WithHelp(HelpFile({{1, "One"}}, 4));
        else std::filesystem::remove(tmp / "c/QM/VERAZ.HLP");
        StartHelp();
        const std::string before = ui.Row(12);
        viewer->ShowHelp(c.topic, "VERAZ.HLP", false);  // no key is waited for
        EXPECT_EQ(ui.Row(12), before) << c.topic;
        EXPECT_TRUE(reporter.reports.empty()) << c.topic;
    }
}

TEST_F(HelpViewerTest, OnlyTheF1ScanCodeOpensIt) {
    WithHelp(HelpFile({{1, "One"}}, 2));
    StartHelp();
    // The extended flag is still set from StartHelp, so the code alone keeps the help shut, before
    // any file is opened.
    ui.shared.LastKey = 13;
    viewer->ShowHelp(1, "VERAZ.HLP", false);
    EXPECT_EQ(disk->dos.Count(DosFiles::Operation::Open), 0);
}

TEST_F(HelpViewerTest, TheClosingKeyStaysAndCancelFlagIsCleared) {
    WithHelp(HelpFile({{1, "One\rTwo"}}, 2));
    StartHelp();
    const std::string before = ui.Row(12);
    ui.t.keyboard.After(100).Type("\x1b");  // typed after the help is up: keys before it are flushed
    viewer->ShowHelp(1, "VERAZ.HLP", false);
    // The caller still finds Esc as the last key, but without the CancelFlag that Esc sets in
    // GetKey, so closing the help cancels nothing.
    EXPECT_EQ(ui.shared.LastKey, 27);
    EXPECT_FALSE(ui.shared.CancelFlag);
    EXPECT_EQ(ui.Row(12), before);
    EXPECT_EQ(disk->dos.Count(DosFiles::Operation::Close), 2);  // the existence check and the reading
}

TEST_F(HelpViewerTest, TheHeadingIsWrittenAgainInTheHeadingColour) {
    WithHelp(HelpFile({{1, "Heading\rtext"}}, 2));
    StartHelp();
    ShowAndStopAtTheWait(1, true);
    const auto& win = ui.windows.HelpWindow;
    // Column left + 3 is the first character, after the frame, the margin and the blank. The
    // second line keeps the text colour.
    EXPECT_EQ(ui.t.page.Attr(win.left + 3, win.top + 1), ui.colors.Attr(color::HelpHeadingFg, color::HelpBg));
    EXPECT_EQ(ui.t.page.Attr(win.left + 3, win.top + 2), ui.colors.Attr(color::HelpTextFg, color::HelpBg));
}

TEST_F(HelpViewerTest, TheTitleFollowsTheLanguage) {
    struct Case { char language; std::string title; };
    for (const auto& c : std::initializer_list<Case>{
             {'E', " Help "}, {'A', " Help "}, {'P', " Help "}, {'G', " Hilfe "}, {'F', " Aide "},
             {'S', " Ayuda "}, {'I', " Aiuto "}, {'H', " \x84\x98\x86\x92 "},
             {'R', " \x91\xAF\xE0\xA0\xA2\xAA\xA0 "}, {'U', " S\x97g\xA2 "}}) {
        StartHelp();
        // The viewer was started with E, so a title in another language comes from the call below.
        ui.colors.LanguageCode = c.language;
        viewer->TranslateHelpTitle();
        EXPECT_EQ(viewer->HelpTitle.Str(), c.title) << c.language;
    }
}

TEST_F(HelpViewerTest, TheTitleStandsOnTheBox) {
    WithHelp(HelpFile({{1, "A rather long line of help text"}}, 2));
    StartHelp('G');
    ShowAndStopAtTheWait(1);
    EXPECT_NE(ui.Row(ui.windows.HelpWindow.top).find("Hilfe"), std::string::npos);
}

}  // namespace
}  // namespace qm::testing
