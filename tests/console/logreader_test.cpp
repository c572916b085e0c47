// The log file reader on a server volume seen through the host file system.
#include "console/logreader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "actionsfixture.h"
#include "files/textutils.h"

namespace qm::testing {
namespace {

constexpr const char* kLog = "FS1\\SYS:\\QM000003.LOG";

std::string Lines(int count, const std::string& prefix = "line ") {
    std::string s;
    for (int i = 1; i <= count; ++i) s += prefix + std::to_string(i) + "\r\n";
    return s;
}

TEST(LogReader, HoldsEveryLineAndAnswersPastTheEndWithAnEmptyLine) {
    ActionsHarness h;
    h.tmp.Write("sys/QM000003.LOG", "first\r\n\r\n" + std::string(300, 'x') + "\nno line end");
    std::unique_ptr<LogReader> reader;
    ASSERT_TRUE(h.reader->OpenLogReader(reader, "fs1\\sys:\\qm000003.log"));
    EXPECT_EQ(reader->FileName().Str(), kLog);
    ASSERT_EQ(reader->LineCount(), 4);
    EXPECT_EQ(reader->GetLine(0).Str(), "first");
    EXPECT_EQ(reader->GetLine(1).Str(), "first");
    EXPECT_EQ(reader->GetLine(2).Str(), "");
    EXPECT_EQ(reader->GetLine(3).Str(), std::string(255, 'x'));  // lines are read up to 255 characters
    EXPECT_EQ(reader->GetLine(4).Str(), "no line end");
    EXPECT_EQ(reader->GetLine(5).Str(), "");
    LogFileReader::CloseLogReader(reader);
    EXPECT_EQ(reader, nullptr);
}

TEST(LogReader, LinesCrossingReadBlocksComeBackWhole) {
    ActionsHarness h;
    std::string log;
    std::vector<std::string> want;
    for (int i = 0; log.size() < 3 * LogFileReader::kReadBlock; ++i) {
        want.push_back(std::string(static_cast<std::size_t>(i % 97), static_cast<char>('a' + i % 26)) + "|" +
                       std::to_string(i));
        log += want.back() + (i % 3 ? "\r\n" : "\n");
    }
    h.tmp.Write("sys/QM000003.LOG", log);
    std::unique_ptr<LogReader> reader;
    ASSERT_TRUE(h.reader->OpenLogReader(reader, kLog));
    ASSERT_EQ(reader->LineCount(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) ASSERT_EQ(reader->GetLine(static_cast<std::uint32_t>(i + 1)).Str(), want[i]) << i;
}

TEST(LogReader, LinesOfDashesTakeAFewBytesEach) {
    ActionsHarness h;
    std::string log;
    for (int i = 0; i < 5000; ++i) log += std::string(80, '-') + "\r\n" + std::string(78, ' ') + "\r\n";
    h.tmp.Write("sys/QM000003.LOG", log);
    std::unique_ptr<LogReader> reader;
    ASSERT_TRUE(h.reader->OpenLogReader(reader, kLog));
    ASSERT_EQ(reader->LineCount(), 10000);
    EXPECT_EQ(reader->GetLine(9999).Str(), std::string(80, '-'));
    EXPECT_EQ(reader->GetLine(10000).Str(), std::string(78, ' '));
    EXPECT_LE(reader->BytesHeld() / 10000, 16u);
}

TEST(LogReader, AnEmptyLogGivesAReaderWithoutLines) {
    ActionsHarness h;
    h.tmp.Write("sys/QM000003.LOG", "");
    std::unique_ptr<LogReader> reader;
    ASSERT_TRUE(h.reader->OpenLogReader(reader, kLog));
    EXPECT_EQ(reader->LineCount(), 0);
    EXPECT_EQ(reader->GetLine(1).Str(), "");
}

TEST(LogReader, MoreThan65535LinesKeepTheFirst65535) {
    ActionsHarness h;
    h.tmp.Write("sys/QM000003.LOG", Lines(65537));
    std::unique_ptr<LogReader> reader;
    ASSERT_TRUE(h.reader->OpenLogReader(reader, kLog));
    EXPECT_EQ(reader->LineCount(), 65535);
    EXPECT_TRUE(reader->Truncated());
    EXPECT_EQ(reader->GetLine(65535).Str(), "line 65535");

    h.tmp.Write("sys/QM000003.LOG", Lines(65535));
    ASSERT_TRUE(h.reader->OpenLogReader(reader, kLog));
    EXPECT_EQ(reader->LineCount(), 65535);
    EXPECT_FALSE(reader->Truncated());
}

TEST(LogReader, AReadOnlyLogIsReadAndKeepsItsAttribute) {
    ActionsHarness h;
    h.tmp.Write("sys/QM000003.LOG", Lines(3));
    ASSERT_EQ(h.dos->SetAttributes(kLog, DosAttribute::ReadOnly | DosAttribute::Hidden), 0);
    std::unique_ptr<LogReader> reader;
    ASSERT_TRUE(h.reader->OpenLogReader(reader, kLog));
    EXPECT_EQ(reader->LineCount(), 3);
    std::uint8_t attributes = 0;
    ASSERT_EQ(h.dos->GetAttributes(kLog, attributes), 0);
    EXPECT_EQ(attributes & (DosAttribute::ReadOnly | DosAttribute::Hidden), DosAttribute::ReadOnly | DosAttribute::Hidden);
}

TEST(LogReader, RunningOutOfMemoryFreesTheLinesAndShowsErrorEightWithTheName) {
    // The object, the read block, the index and the lines' arena come first; then the index grows.
    for (int failAt : {1, 4, 6}) {
        ActionsHarness h;
        h.tmp.Write("sys/QM000003.LOG", Lines(20000));
        h.t.allocator.FailAt(failAt, true);
        std::unique_ptr<LogReader> reader;
        EXPECT_FALSE(h.Run([&] { h.reader->OpenLogReader(reader, kLog); }));
        EXPECT_EQ(h.shared.IoError, 8) << failAt;
        EXPECT_EQ(reader, nullptr);
        EXPECT_TRUE(h.Shows("QM000003.LOG")) << failAt;
    }
}

TEST(LogReader, AFailedReadIsReportedOnceAndGivesNoReader) {
    ActionsHarness h;
    h.tmp.Write("sys/QM000003.LOG", Lines(20000));  // more than one read of the file
    h.dos->Fail(FaultyDosFiles::Operation::Read, 2, 30);
    h.t.keyboard.Type("\x1b");  // one key: a second box would wait for another
    std::unique_ptr<LogReader> reader;
    bool opened = true;
    ASSERT_TRUE(h.Run([&] { opened = h.reader->OpenLogReader(reader, kLog); }));
    EXPECT_FALSE(opened);
    EXPECT_EQ(reader, nullptr);
    EXPECT_EQ(h.shared.IoError, 30);
}

TEST(LogReader, AMissingLogShowsTheOpenErrorAndGivesNoReader) {
    ActionsHarness h;
    h.t.keyboard.Type("\x1b");  // Quit in the error box
    std::unique_ptr<LogReader> reader;
    bool opened = true;
    ASSERT_TRUE(h.Run([&] { opened = h.reader->OpenLogReader(reader, kLog); }));
    EXPECT_FALSE(opened);
    EXPECT_EQ(reader, nullptr);
    EXPECT_EQ(h.shared.IoError, 2);
}

}  // namespace
}  // namespace qm::testing
