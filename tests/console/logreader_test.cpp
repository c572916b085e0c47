// The log file reader on a server volume seen through the host file system.
#include "console/logreader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>

#include "support/actionsfixture.h"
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

// What a log's lines are: split at each LF, cut at 255 characters, then a CR at the end
// belongs to the line end; the last line may end without an LF.
std::vector<std::string> LinesOf(const std::string& log) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < log.size();) {
        const std::size_t lf = std::min(log.find('\n', at), log.size());
        std::string line = log.substr(at, std::min<std::size_t>(lf - at, 255));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        at = lf + 1;
    }
    return lines;
}

// Loads `log` through a reader that reads `block` bytes at a time and checks every line.
void ExpectLinesOf(ActionsHarness& h, const std::string& log, std::size_t block) {
    h.tmp.Write("sys/QM000003.LOG", log);
    LogFileReader small(h.shared, h.disk->dos, *h.textFiles, h.errorReport, h.t.allocator, block);
    std::unique_ptr<LogReader> reader;
    ASSERT_TRUE(small.OpenLogReader(reader, kLog));
    const std::vector<std::string> want = LinesOf(log);
    ASSERT_EQ(reader->LineCount(), want.size()) << "block " << block;
    for (std::size_t i = 0; i < want.size(); ++i)
        ASSERT_EQ(reader->GetLine(static_cast<std::uint32_t>(i + 1)).Str(), want[i]) << "line " << i + 1 << ", block " << block;
}

TEST(LogReader, EveryLineComesBackAsItWasWhereverTheReadsEnd) {
    const std::string ff(1, '\xff');
    const std::vector<std::string> logs = {
        "a\r\r\r\r\nb\r\r\r\nc\r\n\r\n\n",                  // runs of CRs before the line end
        "xxxx\nyyy\nzzzzz\r\n" + std::string(300, '-') + "\n-",    // runs, a run cut at 255
        ff + "a" + ff + ff + "\n" + std::string(6, '\xff') + "\r\n" + ff,  // FFh bytes
        std::string(255, 'q') + "\r\n" + std::string(254, 'q') + "\r\r\n" + std::string(256, 'q') + "\r\n",
        std::string(254, 'q') + "\r" + std::string(600, 'w') + "\nend\r",  // a CR at 255, a CR at the end
        std::string("nul\0\0\0\0bytes\n\0", 14) + std::string(2000, 'z') + "\r\n\r",
        [] {  // plain lines too long to keep whole: the gaps they leave are closed
            std::string log;
            for (int i = 0; i < 40; ++i) {
                for (int k = 0; k < 120; ++k) log += "0123456789abcd"[(i + k) % 14] + std::string("-_");
                log += "\r\nshort " + std::to_string(i) + "\n";
            }
            return log;
        }(),
    };
    ActionsHarness h;
    for (const std::string& log : logs)
        for (std::size_t block : {1u, 3u, 7u, 64u, 255u, 256u, 1000u}) ExpectLinesOf(h, log, block);
}

TEST(LogReader, RandomLogsComeBackAsTheyWere) {
    // Lines of every length, with runs, FFh bytes and CRs, so that the reader keeps some
    // lines as they were read, packs others and passes over long ones.
    ActionsHarness h;
    std::mt19937 random(7);
    const std::string alphabet = std::string("ab -.\r\xff", 7) + std::string(1, '\0');
    for (int round = 0; round < 12; ++round) {
        std::string log;
        while (log.size() < 40000) {
            const int kind = static_cast<int>(random() % 10);
            const std::size_t length = kind == 0 ? random() % 700 : random() % 90;
            for (std::size_t i = 0; i < length;) {
                const char c = alphabet[random() % alphabet.size()];
                const std::size_t run = random() % 4 == 0 ? 1 + random() % 12 : 1;
                log.append(std::min(run, length - i), c);
                i += run;
            }
            log += random() % 3 ? "\r\n" : "\n";
        }
        if (round % 2) log.resize(log.size() - 1 - random() % 40);  // no line end at the end
        ExpectLinesOf(h, log, round < 4 ? 1 + random() % 300 : 4096 + random() % 20000);
    }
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

TEST(LogReader, VeryLongLinesKeepOnlyTheirFirst255CharactersInMemory) {
    ActionsHarness h;
    std::string log;
    for (int i = 0; i < 20; ++i) log += std::string(150000, static_cast<char>('a' + i)) + "\r\n";
    log += std::string(1000000, 'u');  // the last without a line end
    h.tmp.Write("sys/QM000003.LOG", log);
    std::unique_ptr<LogReader> reader;
    ASSERT_TRUE(h.reader->OpenLogReader(reader, kLog));
    ASSERT_EQ(reader->LineCount(), 21);
    EXPECT_EQ(reader->GetLine(20).Str(), std::string(255, 't'));
    EXPECT_EQ(reader->GetLine(21).Str(), std::string(255, 'u'));
    EXPECT_LT(reader->BytesHeld(), 64u * 1024);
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

// A huge log is not read to its end: 20 GiB of holes (bytes 0, no line end) after a few
// lines, and lines too long to keep whole. The reader stops where 65,535 lines could
// reach at their longest, keeps what it has read, and says that the log went on.
TEST(LogReader, AHugeLogIsReadOnlyAsFarAsTheLinesItKeepsCouldReach) {
    constexpr std::uint64_t kMostBytes = 65535ull * 257;
    struct Case {
        const char* name;
        std::string start;
        std::uint64_t size;  // the rest up to it is a hole
        std::uint16_t lines;
    };
    for (const Case& c : {Case{"sparse, 20 GiB", Lines(3), 20ull << 30, 4},
                          Case{"lines of 1000 characters", "", 0, static_cast<std::uint16_t>(kMostBytes / 1002 + 1)}}) {
        ActionsHarness h;
        std::string start = c.start;
        while (c.size == 0 && start.size() < kMostBytes + 100000) start += std::string(1000, 'w') + "\r\n";
        h.tmp.Write("sys/QM000003.LOG", start);
        if (c.size > 0) {
            ASSERT_EQ(::truncate((h.tmp / "sys/QM000003.LOG").c_str(), static_cast<off_t>(c.size)), 0);
        }
        std::unique_ptr<LogReader> reader;
        const auto began = std::chrono::steady_clock::now();
        ASSERT_TRUE(h.reader->OpenLogReader(reader, kLog)) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5)) << c.name;
        EXPECT_EQ(reader->LineCount(), c.lines) << c.name;
        EXPECT_TRUE(reader->Truncated()) << c.name;
        EXPECT_EQ(reader->GetLine(1).Str(), c.size > 0 ? "line 1" : std::string(255, 'w')) << c.name;
        EXPECT_LT(reader->BytesHeld(), kMostBytes) << c.name;
    }
    // A log that ends exactly there is whole.
    ActionsHarness h;
    std::string exact;
    for (std::uint32_t i = 0; i < 65535; ++i) exact += std::string(255, 'e') + "\r\n";
    h.tmp.Write("sys/QM000003.LOG", exact);
    std::unique_ptr<LogReader> reader;
    ASSERT_TRUE(h.reader->OpenLogReader(reader, kLog));
    EXPECT_EQ(reader->LineCount(), 65535);
    EXPECT_FALSE(reader->Truncated());
}

TEST(LogReader, AReadOnlyLogIsReadAndKeepsItsAttribute) {
    ActionsHarness h;
    h.tmp.Write("sys/QM000003.LOG", Lines(3));
    ASSERT_EQ(h.disk->dos.SetAttributes(kLog, DosAttribute::ReadOnly | DosAttribute::Hidden), 0);
    std::unique_ptr<LogReader> reader;
    ASSERT_TRUE(h.reader->OpenLogReader(reader, kLog));
    EXPECT_EQ(reader->LineCount(), 3);
    std::uint8_t attributes = 0;
    ASSERT_EQ(h.disk->dos.GetAttributes(kLog, attributes), 0);
    EXPECT_EQ(attributes & (DosAttribute::ReadOnly | DosAttribute::Hidden), DosAttribute::ReadOnly | DosAttribute::Hidden);
}

TEST(LogReader, RunningOutOfMemoryFreesTheLinesAndShowsErrorEightWithTheName) {
    // Each request of the load fails in turn, until the load asks for no more: the
    // object, then the block that the file is read into and the index kept in.
    int requests = 0;
    for (int failAt = 1; failAt < 100; ++failAt) {
        ActionsHarness h;
        h.tmp.Write("sys/QM000003.LOG", Lines(20000) + std::string(80, '-') + "\r\n");
        h.t.allocator.FailAt(failAt, true);
        std::unique_ptr<LogReader> reader;
        if (h.Run([&] { h.reader->OpenLogReader(reader, kLog); })) {
            ASSERT_NE(reader, nullptr) << failAt;
            EXPECT_EQ(reader->LineCount(), 20001);
            break;
        }
        requests = failAt;
        EXPECT_EQ(h.shared.IoError, 8) << failAt;
        EXPECT_EQ(reader, nullptr);
        EXPECT_TRUE(h.Shows("QM000003.LOG")) << failAt;
    }
    EXPECT_GE(requests, 2);
}

TEST(LogReader, AFailedReadIsReportedOnceAndGivesNoReader) {
    ActionsHarness h;
    h.tmp.Write("sys/QM000003.LOG", Lines(20000));  // more than one read of the file
    h.disk->dos.Fail(FaultyDosFiles::Operation::Read, 2, 30);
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
