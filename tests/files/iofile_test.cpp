/*
 * Runs the file operations against a temporary directory while the DOS layer is told which call
 * shall fail and with what code. A failure is ignored, repeated quietly or handed to the reporter,
 * whose scripted answers take the place of the user; the outcome stays in shared.IoError and
 * shared.CancelFlag. Tests write their host files, call Start() and then set the faults through
 * disk. The error state outlives the call that caused it, so tests that go on after a failure
 * clear it by hand.
 */
#include "files/iofile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <vector>

#include "support/filesfixture.h"

namespace qm {
namespace {

using Op = DosFiles::Operation;
using testing::FilesTest;

TEST_F(FilesTest, RetryRepeatsTheOpenUntilItSucceeds) {
    tmp.Write("c/data.bin", "abc");
    Start();
    // Without a fourth argument the fault strikes once, so the scripted retry finds a working
    // drive.
    disk->dos.Fail(Op::Open, 1, DosError::DriveNotReady);
    reporter.retries = {true};
    DataFile f;
    disk->files.OpenFile(f, "C:\\DATA.BIN", OpenMode::ReadOnly);
    EXPECT_EQ(shared.IoError, 0);
    EXPECT_TRUE(FileAccess::FileIsOpen(f));
    ASSERT_EQ(reporter.reports.size(), 1u);
    EXPECT_EQ(reporter.reports[0].name, "C:\\DATA.BIN");
    EXPECT_EQ(reporter.reports[0].code, DosError::DriveNotReady);
    disk->files.CloseFile(f);
}

TEST_F(FilesTest, QuitEndsTheOpenAndLaterReadsAndWritesDoNothing) {
    tmp.Write("c/data.bin", "abc");
    Start();
    // The fault persists and no retry is scripted, so the reporter's answer is to quit after the
    // first report.
    disk->dos.Fail(Op::Open, 1, DosError::DriveNotReady, true);
    DataFile f;
    disk->files.OpenFile(f, "C:\\DATA.BIN", OpenMode::ReadWrite);
    EXPECT_EQ(shared.IoError, DosError::DriveNotReady);
    EXPECT_TRUE(shared.CancelFlag);
    EXPECT_EQ(reporter.reports.size(), 1u);
    char buffer[8];
    // The file never opened and IoError is still set, so both calls return before DOS is asked and
    // without a second report.
    disk->files.ReadBlock(f, buffer, 3);
    disk->files.WriteBlock(f, "xyz", 3);
    EXPECT_EQ(disk->files.BytesRead, 0u);
    EXPECT_EQ(disk->dos.Count(Op::Read) + disk->dos.Count(Op::Write), 0);
    EXPECT_EQ(reporter.reports.size(), 1u);
}

TEST_F(FilesTest, IgnoredCodeEndsTheLoopSilentlyWithIoErrorKept) {
    Start();
    disk->dos.Fail(Op::Delete, 1, DosError::SharingViolation, true);
    // A code in this set ends the loop without a question, but IoError keeps it, so the caller can
    // still see that the delete failed.
    IgnoreCodes ignore(shared, Codes({DosError::SharingViolation}));
    disk->files.EraseFile("C:\\GONE.TXT");
    EXPECT_EQ(shared.IoError, DosError::SharingViolation);
    EXPECT_TRUE(reporter.reports.empty());
    // The fault would persist, so a count of 1 shows that nothing was repeated.
    EXPECT_EQ(disk->dos.Count(Op::Delete), 1);
}

TEST_F(FilesTest, ReadOnlyQuestionRemembersAlwaysAndNever) {
    struct Case {
        int answer;
        int wantError;
        bool wantCancel;
    };
    // Answer 2 lets the open go on and answer 3 refuses it, with error 5 and the cancel flag. Both
    // are remembered: A.DAT brings up the question, and B.DAT is treated the same way without one.
    for (auto c : {Case{2, 0, false}, Case{3, 5, true}}) {
        tmp.Write("c/a.dat", "a");
        tmp.Write("c/b.dat", "b");
        ::chmod((tmp / "c/a.dat").c_str(), 0444);
        ::chmod((tmp / "c/b.dat").c_str(), 0444);
        // Each case needs a new start, since an answer remembered from the first case would keep
        // the question from being asked in the second.
        Start();
        reporter.questions.clear();
        reporter.answers = {c.answer};
        for (const char* name : {"C:\\A.DAT", "C:\\B.DAT"}) {
            DataFile f;
            // A refusal of A.DAT leaves 5 here; B.DAT must be judged by its own result.
            shared.IoError = 0;
            disk->files.OpenFile(f, name, OpenMode::ReadWrite);
            EXPECT_EQ(shared.IoError, c.wantError) << name;
            EXPECT_EQ(shared.CancelFlag, c.wantCancel) << name;
            disk->files.CloseFile(f);
        }
        ASSERT_EQ(reporter.questions.size(), 1u);
        EXPECT_EQ(reporter.questions[0], "C:\\A.DAT / File Read Only. Continue?");
        // Closing gives the cleared read-only attribute back.
        std::uint8_t attributes = 0;
        ASSERT_EQ(disk->host.GetAttributes("C:\\B.DAT", attributes), 0);
        EXPECT_EQ(attributes & DosAttribute::ReadOnly, DosAttribute::ReadOnly);
        ::chmod((tmp / "c/a.dat").c_str(), 0644);
        ::chmod((tmp / "c/b.dat").c_str(), 0644);
    }
}

TEST_F(FilesTest, DiskFullLeavesNoPartialFile) {
    Start();
    // The 70000 bytes go out as 16, 65520 and 4464. The second write fails, when 16 bytes are
    // already in the file, so there is a partial file to remove.
    disk->dos.Fail(Op::Write, 2, DosError::DiskFull);
    std::vector<std::uint8_t> bytes(70000, 7);
    DataFile f;
    disk->files.OpenFile(f, "C:\\BIG.DAT", OpenMode::CreateOrTruncate);
    ASSERT_EQ(shared.IoError, 0);
    disk->files.WriteBlock(f, bytes.data(), static_cast<std::int32_t>(bytes.size()));
    EXPECT_EQ(shared.IoError, DosError::DiskFull);
    ASSERT_EQ(reporter.reports.size(), 1u);
    // A full disk concerns the drive, so the report names C: and not the file.
    EXPECT_EQ(reporter.reports[0].name, "C:");
    EXPECT_EQ(disk->dos.Count(Op::Write), 2);  // not retried
    // The failed write has itself closed and deleted the file; there is no CloseFile call in this
    // test.
    EXPECT_FALSE(FileAccess::FileIsOpen(f));
    EXPECT_FALSE(tmp.Exists("c/BIG.DAT"));
}

TEST_F(FilesTest, DiskFullDuringAWholeRewriteKeepsTheOldFile) {
    tmp.Write("c/fs1.qmn", "OLD JOBS");
    Start();
    disk->dos.Fail(Op::Write, 1, DosError::DiskFull);
    DataFile f;
    // Unlike the plain open above, a whole rewrite must keep the old contents through a failed
    // write and the close that follows. The entry count of 1 shows that nothing else stays behind
    // in the directory.
    disk->files.RewriteWholeFile(f, "C:\\FS1.QMN");
    ASSERT_EQ(shared.IoError, 0);
    disk->files.WriteBlock(f, "NEW", 3);
    EXPECT_EQ(shared.IoError, DosError::DiskFull);
    disk->files.CloseFile(f);
    EXPECT_EQ(tmp.Read("c/fs1.qmn"), "OLD JOBS");
    EXPECT_EQ(tmp.EntryCount("c"), 1);
}

TEST_F(FilesTest, FailedWriteThatTheUserQuitsDropsTheWholeRewrite) {
    tmp.Write("c/fs1.qmn", "OLD JOBS");
    Start();
    // NEW is the first write and succeeds, MORE is the second and fails. The half-finished text
    // must not replace the old jobs.
    disk->dos.Fail(Op::Write, 2, DosError::WriteFault);
    DataFile f;
    disk->files.RewriteWholeFile(f, "C:\\FS1.QMN");
    disk->files.WriteBlock(f, "NEW", 3);
    disk->files.WriteBlock(f, "MORE", 4);
    EXPECT_EQ(shared.IoError, DosError::WriteFault);
    // The error is wiped before the close, as a caller might do. The file itself has to remember
    // the failed write, or CloseFile would put the incomplete text in place.
    shared.IoError = 0;
    disk->files.CloseFile(f);
    EXPECT_EQ(tmp.Read("c/fs1.qmn"), "OLD JOBS");
    EXPECT_EQ(tmp.EntryCount("c"), 1);

    shared.IoError = 0;
    // With the fault gone, the same DataFile is used again: a dropped rewrite must not spoil the
    // next one.
    disk->dos.Heal();
    disk->files.RewriteWholeFile(f, "C:\\FS1.QMN");
    disk->files.WriteBlock(f, "NEW", 3);
    disk->files.CloseFile(f);
    EXPECT_EQ(shared.IoError, 0);
    EXPECT_EQ(tmp.Read("c/fs1.qmn"), "NEW");
}

TEST_F(FilesTest, BlocksAreMovedAs16And65520BytePieces) {
    struct Case {
        std::int32_t size;
        std::vector<std::uint16_t> calls;
    };
    // A 16-bit count cannot hold 65536, so each full 64K goes as 16 and 65520 bytes and the rest
    // in one call. For 65541 that leaves 5; 131072 repeats the pair.
    for (const auto& c : {Case{65536, {16, 65520}}, Case{65541, {16, 65520, 5}}, Case{131072, {16, 65520, 16, 65520}}}) {
        // Starting again for each size gives empty transfer lists, which the exact comparisons
        // below rely on.
        Start();
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(c.size));
        // Neighbouring bytes differ by 7, so a piece stored 16 bytes off its place would differ by
        // 112 and show up.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
        DataFile f;
        disk->files.OpenFile(f, "C:\\BLOCK.DAT", OpenMode::CreateOrTruncate);
        disk->files.WriteBlock(f, bytes.data(), c.size);
        EXPECT_EQ(disk->dos.Transfers(Op::Write), c.calls) << c.size;
        disk->files.RewindFile(f);
        std::vector<std::uint8_t> back(bytes.size());
        disk->files.ReadBlock(f, back.data(), c.size);
        EXPECT_EQ(disk->dos.Transfers(Op::Read), c.calls) << c.size;
        // The count covers the whole block, not just the last piece.
        EXPECT_EQ(disk->files.BytesRead, static_cast<std::uint32_t>(c.size));
        EXPECT_EQ(back, bytes);
        disk->files.CloseFile(f);
        EXPECT_EQ(shared.IoError, 0);
    }
}

TEST_F(FilesTest, ReadingPastTheEndGivesWhatThereIs) {
    tmp.Write("c/qmmsg.usr", std::string(20, 'r'));
    Start();
    DataFile f;
    disk->files.OpenFile(f, "C:\\QMMSG.USR", OpenMode::ReadOnly);
    char buffer[49];
    // Reaching the end is no error. A caller learns of the short read only from BytesRead.
    disk->files.ReadBlock(f, buffer, 49);
    EXPECT_EQ(disk->files.BytesRead, 20u);
    EXPECT_EQ(shared.IoError, 0);
    // Lengths of zero and below read nothing, and BytesRead drops to 0 instead of keeping the 20
    // from before.
    disk->files.ReadBlock(f, buffer, 0);
    disk->files.ReadBlock(f, buffer, -5);
    EXPECT_EQ(disk->files.BytesRead, 0u);
    disk->files.CloseFile(f);
}

TEST_F(FilesTest, FileExistsIsSilentForAcceptedCodesAndDescribesTheFile) {
    tmp.Write("c/here.txt", "12345");
    Start();
    // In DOS, 2 means file not found and 3 path not found. The same missing file is reported
    // further down, where no code is accepted.
    EXPECT_FALSE(disk->files.FileExists("C:\\MISSING.TXT", Codes({2, 3})));
    EXPECT_FALSE(disk->files.FileExists("C:\\NODIR\\MISSING.TXT", Codes({2, 3})));
    EXPECT_TRUE(reporter.reports.empty());
    EXPECT_TRUE(disk->files.FileExists("C:\\HERE.TXT", CodeSet()));
    EXPECT_EQ(disk->files.FoundFileSize, 5u);
    EXPECT_NE(disk->files.FoundFileTime, 0u);
    EXPECT_FALSE(disk->files.FileExists("C:\\MISSING.TXT", CodeSet()));
    EXPECT_EQ(reporter.reports.size(), 1u);
}

TEST_F(FilesTest, NetworkOpenRetriesQuietlyTwentyTimesBeforeReporting) {
    struct Case {
        int code;
        int reported;
        std::uint64_t paused;
    };
    tmp.Write("sys/fs1.log", "log");
    // Access denied pauses 42 clock units for each of twenty attempts, 840 in all, and is reported
    // as 5. The hardware failure is repeated without a pause and comes out as 83.
    for (auto c : {Case{DosError::AccessDenied, 5, 20 * 42}, Case{DosError::HardwareFailure, 83, 0}}) {
        Start();
        // The clock is not assumed to begin at zero for each case, so only the difference counts.
        const std::uint64_t before = test.clock.Elapsed();
        disk->dos.Fail(Op::Open, 1, c.code, true);
        DataFile f;
        disk->files.OpenFile(f, "F:\\FS1.LOG", OpenMode::ReadWrite);
        // Twenty quiet attempts and one more make 21 opens, all of them behind a single report.
        EXPECT_EQ(disk->dos.Count(Op::Open), FileAccess::kQuietAttempts + 1) << c.code;
        EXPECT_EQ(test.clock.Elapsed() - before, c.paused) << c.code;
        ASSERT_EQ(reporter.reports.size(), 1u) << c.code;
        EXPECT_EQ(reporter.reports[0].code, c.reported);
        EXPECT_EQ(shared.IoError, c.reported);
        // Code 5 must not stay among the ignored ones after the quiet attempts, or a later denial
        // would pass unreported.
        EXPECT_FALSE(shared.IgnoredIoErrors.test(5));
        reporter.reports.clear();
    }
}

TEST_F(FilesTest, NetworkOpenSucceedsWhenTheOtherStationLetsGo) {
    tmp.Write("sys/fs1.log", "log");
    Start();
    // The fault strikes once, so the second open succeeds and the user hears nothing.
    disk->dos.Fail(Op::Open, 1, DosError::AccessDenied);
    DataFile f;
    disk->files.OpenFile(f, "F:\\FS1.LOG", OpenMode::ReadWrite);
    EXPECT_EQ(shared.IoError, 0);
    EXPECT_EQ(disk->dos.Count(Op::Open), 2);
    EXPECT_TRUE(reporter.reports.empty());
    disk->files.CloseFile(f);
}

TEST_F(FilesTest, ReadOpenFallsBackToCompatibilityModeAfterAccessDenied) {
    tmp.Write("c/x.txt", "x");
    Start();
    // No retry is scripted, so the second attempt has to come from the open itself, before the
    // reporter is asked.
    disk->dos.Fail(Op::Open, 1, DosError::AccessDenied);
    DataFile f;
    disk->files.OpenFile(f, "C:\\X.TXT", OpenMode::ReadOnly);
    EXPECT_EQ(shared.IoError, 0);
    EXPECT_TRUE(reporter.reports.empty());
    disk->files.CloseFile(f);
}

TEST_F(FilesTest, QuietSharingErrorsEndsALockedOpenWithoutAReport) {
    tmp.Write("c/x.txt", "x");
    Start();
    disk->files.QuietSharingErrors = true;
    DataFile holder, f;
    // This handle stays open for reading and writing, so the next open of the same file collides
    // with it and ends with 5.
    disk->files.OpenFile(holder, "C:\\X.TXT", OpenMode::ReadWrite);
    ASSERT_EQ(shared.IoError, 0);
    disk->files.OpenFile(f, "C:\\X.TXT", OpenMode::ReadWrite);
    EXPECT_EQ(shared.IoError, 5);
    EXPECT_TRUE(reporter.reports.empty());
    disk->files.CloseFile(holder);
}

TEST_F(FilesTest, StartupTraceLines) {
    // Set before Start(), because the lines are written during startup. The expected text also
    // fixes their order, IO6 before IOFILE.
    trace.TraceStartup = true;
    Start();
    EXPECT_EQ(test.out.written, " 0  IO6      - DONE.\n 1  IOFILE   - DONE.\n");
    EXPECT_EQ(disk->files.ReadOnlyQuestion.lineCount, 2);
    EXPECT_FALSE(disk->files.AppendInstalled);
}

}  // namespace
}  // namespace qm
