// Text files on a real host drive C:, through a file system that fails chosen calls.
#include "toolkit/textfiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "support/filesfixture.h"

namespace qm::testing {
namespace {

// Each test gets a fresh fixture and so a closed f and an empty text pointer. The tests share
// three things: shared for the error state, reporter for the user's part, and disk, which counts
// the DOS calls and can make one fail.
class TextFilesTest : public FilesTest {
protected:
    // Start comes first because TextFiles takes references out of disk, which must exist by then.
    // A test therefore writes its host files with tmp and calls StartText before it arms a failure
    // with disk->dos.Fail.
    void StartText() {
        Start();
        text = std::make_unique<TextFiles>(shared, disk->dos, disk->files, reporter, trace);
    }
    // Looks at the owner's write bit alone. A name that stat can't find leaves the struct zeroed
    // and so counts as read-only.
    bool HostReadOnly(const std::string& name) {
        struct stat st {};
        ::stat((tmp / name).c_str(), &st);
        return (st.st_mode & S_IWUSR) == 0;
    }
    std::unique_ptr<TextFiles> text;
    TextFile f;
};

TEST_F(TextFilesTest, MissingFileWithTwoIgnoredReturnsAtOnceWithoutMessage) {
    StartText();
    // Ignoring code 2 suppresses the report and the retry, not the result: IoError still holds 2
    // and the open is tried once.
    IgnoreCodes ignore(shared, Codes({2}));
    text->OpenTextFile(f, "C:\\NONE.TXT", TextMode::Read);
    EXPECT_EQ(shared.IoError, 2);
    EXPECT_TRUE(reporter.reports.empty());
    EXPECT_FALSE(TextFiles::TextFileIsOpen(f));
    EXPECT_EQ(disk->dos.Count(DosFiles::Operation::Open), 1);
}

TEST_F(TextFilesTest, MissingFileIsReportedAndRetriedWhileTheUserChoosesRetry) {
    StartText();
    // Two retries give three attempts: opens 1 and 2 are each followed by a report answered with
    // true, and open 3 by a report that finds no answer left. That last one counts as giving up,
    // which sets CancelFlag.
    reporter.retries = {true, true};
    text->OpenTextFile(f, "C:\\NONE.TXT", TextMode::Read);
    EXPECT_EQ(shared.IoError, 2);
    EXPECT_TRUE(shared.CancelFlag);
    ASSERT_EQ(reporter.reports.size(), 3u);
    EXPECT_EQ(reporter.reports[0].name, "C:\\NONE.TXT");
    EXPECT_EQ(disk->dos.Count(DosFiles::Operation::Open), 3);
}

TEST_F(TextFilesTest, DenyNoneRefusedFallsBackToCompatibilityWithoutMessage) {
    tmp.Write("c/LOG.TXT", "one\r\n");
    StartText();
    // The first open fails with code 5 and the second goes through, so the count of 2 below shows
    // that the fallback happened. The user sees nothing of the first refusal.
    disk->dos.Fail(DosFiles::Operation::Open, 1, 5);
    text->OpenTextFile(f, "C:\\LOG.TXT", TextMode::Read);
    EXPECT_EQ(shared.IoError, 0);
    EXPECT_TRUE(reporter.reports.empty());
    EXPECT_TRUE(TextFiles::TextFileIsOpen(f));
    EXPECT_EQ(disk->dos.Count(DosFiles::Operation::Open), 2);
}

TEST_F(TextFilesTest, AppendCreatesAMissingFileAndAppendsToAnExistingOne) {
    StartText();
    text->OpenTextFile(f, "C:\\NEW.TXT", TextMode::Append);
    ASSERT_EQ(shared.IoError, 0);
    text->WriteTextLine(f, "first");
    text->CloseTextFile(f);
    // The second open must find the file that the first one made and go on at its end. Had it
    // truncated, "first" would be missing from the contents read back.
    text->OpenTextFile(f, "C:\\NEW.TXT", TextMode::Append);
    text->WriteTextLine(f, "second");
    text->CloseTextFile(f);
    EXPECT_EQ(shared.IoError, 0);
    EXPECT_EQ(tmp.Read("c/NEW.TXT"), "first\r\nsecond\r\n");
    EXPECT_TRUE(reporter.reports.empty());
}

TEST_F(TextFilesTest, RewriteOfReadOnlyFileClearsTheAttributeAndTruncates) {
    tmp.Write("c/RO.TXT", "old contents\r\n");
    ::chmod((tmp / "c/RO.TXT").c_str(), 0444);
    StartText();
    text->OpenTextFile(f, "C:\\RO.TXT", TextMode::Rewrite);
    ASSERT_EQ(shared.IoError, 0);
    text->WriteTextLine(f, "new");
    text->CloseTextFile(f);
    EXPECT_EQ(tmp.Read("c/RO.TXT"), "new\r\n");
    EXPECT_FALSE(HostReadOnly("c/RO.TXT"));  // it stays writable
    // Clearing the attribute must not ask the user, so a question recorded here would be a change
    // in behaviour.
    EXPECT_TRUE(reporter.questions.empty());
}

TEST_F(TextFilesTest, ReadAfterFailedOpenLeavesTheTextAlone) {
    StartText();
    IgnoreCodes ignore(shared, Codes({2}));
    text->OpenTextFile(f, "C:\\NONE.TXT", TextMode::Read);
    // A reader that cleared its target before checking the file would lose "kept". The Read count
    // of 0 shows that the call stops before it reaches DOS.
    Text s = "kept";
    text->ReadTextLine(f, s, 256);
    EXPECT_EQ(s.Str(), "kept");
    EXPECT_EQ(disk->dos.Count(DosFiles::Operation::Read), 0);
}

TEST_F(TextFilesTest, LinesEndWithCrLfOrLfAndAreCutToCapacityLessOne) {
    // The five lines mix both line ends, two lines are longer than the variables that receive
    // them, and the last has no line end at all.
    tmp.Write("c/L.TXT", std::string(200, 'x') + "\r\nshort\nlast\r\n" + std::string(300, 'y') + "\nend");
    StartText();
    text->OpenTextFile(f, "C:\\L.TXT", TextMode::Read);
    ShortText line;  // capacity 81
    // Capacity 81 leaves room for 80 of the 200 characters. The other 120 must be skipped with the
    // line end, or the next read would return more x's instead of "short".
    text->ReadTextLine(f, line);
    EXPECT_EQ(line.Str(), std::string(80, 'x'));
    Text s;
    text->ReadTextLine(f, s, 256);
    EXPECT_EQ(s.Str(), "short");
    text->ReadTextLine(f, s, 256);
    EXPECT_EQ(s.Str(), "last");
    text->ReadTextLine(f, s, 256);
    EXPECT_EQ(s.Str(), std::string(255, 'y'));  // the rest of the line is skipped
    // After the long line "end" is still waiting, so this is not yet the end. A last line without
    // a line end counts as a line like the others.
    EXPECT_FALSE(text->TextFileAtEnd(f));
    text->ReadTextLine(f, s, 256);
    EXPECT_EQ(s.Str(), "end");
    EXPECT_TRUE(text->TextFileAtEnd(f));
    text->CloseTextFile(f);
    EXPECT_EQ(shared.IoError, 0);
}

TEST_F(TextFilesTest, FailedReadIsReportedOnceAndLaterReadsDoNothing) {
    tmp.Write("c/L.TXT", "a\r\nb\r\n");
    StartText();
    text->OpenTextFile(f, "C:\\L.TXT", TextMode::Read);
    // Armed after the open, so the open succeeds and the first block read fails with code 30. With
    // no retries queued, the reporter's answer is to give up.
    disk->dos.Fail(DosFiles::Operation::Read, 1, 30);
    Text s = "kept";
    text->ReadTextLine(f, s, 256);
    EXPECT_EQ(shared.IoError, 30);
    EXPECT_TRUE(shared.CancelFlag);
    EXPECT_EQ(s.Str(), "kept");  // the user gave up
    // The second read must not go to DOS again, so both the report count and the Read count stay
    // at 1.
    text->ReadTextLine(f, s, 256);
    EXPECT_EQ(reporter.reports.size(), 1u);
    EXPECT_EQ(disk->dos.Count(DosFiles::Operation::Read), 1);
}

TEST_F(TextFilesTest, CloseOfNeverOpenedFileReportsNothing) {
    StartText();
    // A leftover error from an earlier call. Closing a file that was never opened resets it to 0
    // without a DOS close.
    shared.IoError = 2;
    text->CloseTextFile(f);
    EXPECT_EQ(shared.IoError, 0);
    EXPECT_TRUE(reporter.reports.empty());
    EXPECT_EQ(disk->dos.Count(DosFiles::Operation::Close), 0);
}

TEST_F(TextFilesTest, FullDiskAtCloseIsRetriedWithTheLinesKept) {
    StartText();
    text->OpenTextFile(f, "C:\\OUT.TXT", TextMode::Rewrite);
    text->WriteTextLine(f, "line one");
    // Armed after WriteTextLine, yet the failure shows up in CloseTextFile: the line is still in
    // the buffer until then. The retry has to write that same buffer again, so the line ends up in
    // the file once, neither lost nor doubled.
    disk->dos.Fail(DosFiles::Operation::Write, 1, 101);
    reporter.retries = {true};
    text->CloseTextFile(f);
    EXPECT_EQ(shared.IoError, 0);
    ASSERT_EQ(reporter.reports.size(), 1u);
    EXPECT_EQ(reporter.reports[0].code, 101);
    EXPECT_EQ(tmp.Read("c/OUT.TXT"), "line one\r\n");
}

TEST_F(TextFilesTest, CloseRestoresReadOnlyThatTheFileServicesCleared) {
    tmp.Write("c/RO.TXT", "x\r\n");
    ::chmod((tmp / "c/RO.TXT").c_str(), 0444);
    StartText();
    text->OpenTextFile(f, "C:\\RO.TXT", TextMode::Read);
    // The state is set by hand after the open: the flag and the saved attribute say that read-only
    // was cleared, and the chmod below makes the host file agree. Closing must put the attribute
    // back and drop the flag, so that a later close doesn't restore it again.
    disk->files.ReadOnlyCleared = true;  // as a caller that cleared it through the file services
    disk->files.SavedAttributes = DosAttribute::ReadOnly;
    ::chmod((tmp / "c/RO.TXT").c_str(), 0644);
    text->CloseTextFile(f);
    EXPECT_TRUE(HostReadOnly("c/RO.TXT"));
    EXPECT_FALSE(disk->files.ReadOnlyCleared);
}

TEST_F(TextFilesTest, ReadsInBlocksNotByteByByte) {
    std::string many;
    for (int i = 0; i < 5000; ++i) many += "line " + std::to_string(i) + "\r\n";
    tmp.Write("c/BIG.TXT", many);
    StartText();
    text->OpenTextFile(f, "C:\\BIG.TXT", TextMode::Read);
    Text s;
    int lines = 0;
    while (!text->TextFileAtEnd(f)) {
        text->ReadTextLine(f, s, 256);
        ++lines;
    }
    EXPECT_EQ(lines, 5000);
    EXPECT_EQ(s.Str(), "line 4999");
    // The 5000 lines make 53,890 bytes, so five reads at most means blocks of more than 10,000
    // bytes on average. Reading a byte at a time would take tens of thousands of calls.
    EXPECT_LE(disk->dos.Count(DosFiles::Operation::Read), 5);
}

TEST_F(TextFilesTest, StartupTraceNamesTheModule) {
    StartText();
    // Tracing is switched on and the output emptied after StartText, so the comparison sees the
    // line from this one Startup call and nothing from the fixture's own start.
    trace.TraceStartup = true;
    trace.StartupCounter = 7;
    test.out.written.clear();
    text->Startup();
    EXPECT_EQ(test.out.written, " 7 *LINEKIT  - DONE.\n");
}

}  // namespace
}  // namespace qm::testing
