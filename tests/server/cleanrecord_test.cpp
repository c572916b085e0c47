/*
 * Checks when a stored clean verdict may stand in for a new scan, and that a scan reports the same
 * either way. The first tests drive CleanRecord directly with made-up file identities, and read it
 * back from a state directory that is whole, damaged or blocked by a FIFO. The later ones run a
 * real Scanner over a temporary SYS: volume through RecordedScan, whose one record is kept from
 * run to run: a first run fills it and a later one draws on it. Files must be left to age before a
 * run that is meant to record them.
 */
#include "server/scan/cleanrecord.h"
#include "server/scan/scanthreads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "server/scan/scanner.h"
#include "support/tempdir.h"
#include "support/testsignatures.h"
#include "volumefixture.h"

namespace qm::server {
namespace {

using testing::kEicar;
using testing::ScanJob;
using testing::TempTree;

// Both generations have 64 characters, so a lookup cannot tell them apart by length alone.
const std::string kGeneration(64, 'a');
const std::string kOtherGeneration(64, 'b');

// Writes two lowercase digits a byte, high half first, so "QM" becomes "514d". The loop variable
// is unsigned because a negative char, shifted right, would index before the digits.
std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// Everything but inode and size is constant, so equal arguments give equal identities, and
// Identity(1) and Identity(2) differ in the inode alone.
FileIdentity Identity(std::uint64_t inode, std::uint64_t size = 100) { return {1, inode, size, 1000, 5, 1001, 7}; }

TEST(CleanRecord, AVerdictStandsOnlyForTheSameFileModeAndEngineGeneration) {
    CleanRecord record("", nullptr);
    const FileIdentity file = Identity(42);
    record.Record("SYS:\\A.COM", ScanMode::kFull, file, kGeneration, {false, "", "ZIP"});
    struct Case { const char* what; FileIdentity identity; ScanMode mode; std::string generation; bool stands; };
    // Works on a copy, so each row differs from the recorded identity by its own single change and
    // the next row starts from the original again.
    const auto changed = [&](auto change) {
        FileIdentity f = file;
        change(f);
        return f;
    };
    for (const auto& c : std::vector<Case>{
             {"the same", file, ScanMode::kFull, kGeneration, true},
             {"a QuickScan", file, ScanMode::kQuick, kGeneration, false},
             {"another engine", file, ScanMode::kFull, kOtherGeneration, false},
             {"another size", changed([](FileIdentity& f) { ++f.size; }), ScanMode::kFull, kGeneration, false},
             {"another inode", changed([](FileIdentity& f) { ++f.inode; }), ScanMode::kFull, kGeneration, false},
             {"another device", changed([](FileIdentity& f) { ++f.device; }), ScanMode::kFull, kGeneration, false},
             {"modified a nanosecond later", changed([](FileIdentity& f) { ++f.modifiedNanoseconds; }), ScanMode::kFull,
              kGeneration, false},
             {"changed a nanosecond later", changed([](FileIdentity& f) { ++f.changedNanoseconds; }), ScanMode::kFull,
              kGeneration, false},
             {"changed a second later", changed([](FileIdentity& f) { ++f.changedSeconds; }), ScanMode::kFull,
              kGeneration, false}}) {
        // A new record for each row keeps a lookup that fails from affecting the rows after it.
        CleanRecord fresh("", nullptr);
        fresh.Record("SYS:\\A.COM", ScanMode::kFull, file, kGeneration, {false, "", "ZIP"});
        const auto found = fresh.Lookup("SYS:\\A.COM", c.mode, c.identity, c.generation);
        EXPECT_EQ(found.has_value(), c.stands) << c.what;
        if (found) {
            EXPECT_EQ(found->compressedKind, "ZIP");
        }
    }
    EXPECT_FALSE(record.Lookup("SYS:\\B.COM", ScanMode::kFull, file, kGeneration)) << "another path";
}

// Collects what a CleanRecord logs. The sink holds a pointer to this object, so a Lines must
// outlive the record it is given to; the tests declare it first for that reason.
struct Lines {
    std::vector<std::string> lines;
    CleanRecord::Log Sink() {
        return [this](const std::string& line) { lines.push_back(line); };
    }
    bool Holds(const std::string& part) const {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }
};

TEST(CleanRecord, LastsAcrossARestartAndADamagedRecordIsReadAsFarAsItHoldsAndWrittenAnew) {
    const qm::testing::TempDir temp;
    const std::string state = temp.MakeDir("state");
    {
        // The block ends this record's life before the next one opens the same directory. There is
        // no call to Flush, so the entries must reach the file without one.
        CleanRecord record(state, nullptr);
        // Entry 7 alone is marked as not fully scanned and carries a name, to show below that both
        // fields survive the restart along with the plain entries.
        for (std::uint64_t i = 0; i < 100; ++i)
            record.Record("SYS:\\F" + std::to_string(i), ScanMode::kFull, Identity(i), kGeneration,
                          {i == 7, i == 7 ? "Heuristics.Limits.Exceeded.MaxFileSize" : "", ""});
    }
    const std::string path = state + "/" + CleanRecord::kFileName;
    {
        Lines log;
        CleanRecord again(state, log.Sink());
        EXPECT_EQ(again.Entries(), 100u);
        EXPECT_TRUE(log.lines.empty());
        const auto limit = again.Lookup("SYS:\\F7", ScanMode::kFull, Identity(7), kGeneration);
        ASSERT_TRUE(limit);
        EXPECT_TRUE(limit->notFullyScanned);
        EXPECT_EQ(limit->name, "Heuristics.Limits.Exceeded.MaxFileSize");
    }
    // A byte changed in the middle: the entries before it stand, the rest is ignored.
    const std::string whole = temp.Read("state/" + std::string(CleanRecord::kFileName));
    std::string damaged = whole;
    // XOR with a value other than zero is sure to change the byte, whatever it was.
    damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x55);
    struct Case { const char* what; std::string bytes; };
    for (const auto& c : std::vector<Case>{{"a byte changed", damaged},
                                           {"a torn end", whole.substr(0, whole.size() - 5)},
                                           {"no header", "not a record at all"}}) {
        temp.Write("state/" + std::string(CleanRecord::kFileName), c.bytes);
        // Carried out of the inner block: the first reader reports the damage and keeps what it
        // can, and its end leaves a rewritten file. The second reader must then find exactly as
        // many entries and have nothing to log.
        std::size_t kept = 0;
        {
            Lines log;
            CleanRecord read(state, log.Sink());
            kept = read.Entries();
            EXPECT_LT(kept, 100u) << c.what;
            EXPECT_TRUE(log.Holds("clean-verdict record " + path + " is damaged")) << c.what;
        }
        Lines log;
        CleanRecord rewritten(state, log.Sink());
        EXPECT_EQ(rewritten.Entries(), kept) << c.what;
        EXPECT_TRUE(log.lines.empty()) << c.what << ": " << (log.lines.empty() ? "" : log.lines[0]);
    }
    // A FIFO in its place holds up nothing.
    std::filesystem::remove(path);
    // Opening a FIFO for reading normally blocks until a writer appears, so a record that opened
    // its file the plain way would hang here. The old file had to go first, since mkfifo fails on
    // a name that exists.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    Lines log;
    CleanRecord record(state, log.Sink());
    EXPECT_EQ(record.Entries(), 0u);
    EXPECT_TRUE(log.Holds("is not a regular file"));
    // Gives Flush an entry to write; the file it leaves must take the place of the FIFO rather
    // than be written into it.
    record.Record("SYS:\\X", ScanMode::kFull, Identity(1), kGeneration, {});
    record.Flush();
    struct stat info {};
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode)) << "written anew as a file";
}

// Scans over a SYS: volume with the test signature, with a record or without.
struct RecordedScan {
    TempTree tree;
    VolumeMap volumes;
    std::atomic<bool> stop{false};
    // Shared by the runs of one test that ask for a record. It is what links a run to the ones
    // before it.
    CleanRecord record{"", nullptr};

    RecordedScan() {
        std::filesystem::create_directories(tree.Path("SYS"));
        // A file written as SYS/A.COM in the tree is thus scanned and logged as SYS:\A.COM.
        volumes["SYS:"] = tree.Path("SYS").string();
    }
    // The scanner's log lines (sorted) and counts of one run.
    std::pair<std::vector<std::string>, ScanCounts> Run(const JobRecord& job, bool withRecord,
                                                         const ScanEngine* engine = qm::testing::TestEngine().get(),
                                                         std::function<void(const std::string&)> afterScan = {},
                                                         ScanThreads* threads = nullptr) {
        // Each run gets a log of its own, SCAN1.LOG, SCAN2.LOG and so on, so that it reads back
        // its own lines alone. The logs lie beside the SYS directory, not in it, and so are not
        // scanned themselves.
        const std::string logName = "SCAN" + std::to_string(++runs) + ".LOG";
        JobLog log;
        {
            UniqueFd dir(::open(tree.Root().c_str(), O_RDONLY | O_DIRECTORY));
            std::string error;
            log.Open(dir.Get(), logName, false, error);
        }
        ScannerSettings settings{engine, threads, {}, {}};
        settings.cleanRecord = withRecord ? &record : nullptr;
        settings.afterScan = std::move(afterScan);
        Scanner scanner(volumes, log, stop, settings);
        scanner.Run(job);
        std::vector<std::string> lines;
        std::istringstream in(tree.Read(logName));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        // Scanning threads may finish files in any order; sorted, the lines of two runs can be
        // compared as a whole.
        std::sort(lines.begin(), lines.end());
        return {lines, scanner.Counts()};
    }
    // Files written now have times too new to be recorded; a short wait makes them old.
    static void LetTimesAge() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }
    int runs = 0;
};

JobRecord AllFiles(bool quick = false) {
    JobRecord job = ScanJob();
    job.SetFileMask(1, "");
    job.SetFileMask(2, "");
    job.SetWarnCompressed(1);
    // Setting a file's times moves its change time, which is part of the identity, so verdicts
    // have to stay usable with this option on.
    job.SetRestoreAccessDate(1);
    job.SetQuickScan(quick ? 1 : 0);
    return job;
}

TEST(CleanRecord, TheScansResultsFindsAndLogLinesAreTheSameWithAndWithoutIt) {
    RecordedScan scan;
    scan.tree.Write("SYS/CLEAN.TXT", "nothing to find here\r\n");
    scan.tree.Write("SYS/EICAR.COM", kEicar);
    const qm::testing::TempDir temp;
    scan.tree.Write("SYS/GAMES.ZIP", qm::testing::Zip(temp, {{"README.TXT", "games"}}));
    scan.tree.Write("SYS/SUB/HUGE.DAT", std::string(300 * 1024, 'h'));
    RecordedScan::LetTimesAge();
    for (const bool quick : {false, true}) {
        // The run without the record is the yardstick. The next one fills the record and the third
        // draws on it, so this order matters.
        const auto without = scan.Run(AllFiles(quick), false);
        const auto first = scan.Run(AllFiles(quick), true);
        const auto second = scan.Run(AllFiles(quick), true);  // every clean file from the record
        for (const auto* run : {&first, &second}) {  // NOLINT(readability-qualified-auto)
            EXPECT_EQ(run->first, without.first) << (quick ? "quick" : "full");
            EXPECT_EQ(run->second.filesScanned, without.second.filesScanned);
            EXPECT_EQ(run->second.virusesFound, without.second.virusesFound);
            EXPECT_EQ(run->second.filesLeft, without.second.filesLeft);
        }
        EXPECT_EQ(without.second.filesScanned, 4);
        EXPECT_EQ(without.second.virusesFound, 1);
    }
    // EICAR.COM leaves no entry. The full pass adds three and the quick pass one more, for the
    // file of 307,200 bytes.
    EXPECT_EQ(scan.record.Entries(), 4u) << "three files in full, the large one also quick";
}

// On scanning threads the walk of a tree spreads over them, and a rescan looks its files up
// there: every file counted once, the same lines, and no file read again.
TEST(CleanRecord, ARescanSpreadOverTheScanningThreadsTakesEveryFileOnceFromTheRecord) {
    RecordedScan scan;
    int files = 0;
    for (int a = 0; a < 5; ++a)
        for (int b = 0; b < 4; ++b)
            for (int c = 0; c < 3; ++c) {
                const std::string dir = "SYS/A" + std::to_string(a) + "/B" + std::to_string(b) + "/C" + std::to_string(c) + "/";
                for (int f = 0; f < 4; ++f, ++files) scan.tree.Write(dir + "F" + std::to_string(f) + ".TXT", "clean " + dir);
                // The three bytes need a literal of their own: \x08 followed directly by the c of
                // "compressed" would be read as one longer hex escape.
                scan.tree.Write(dir + "DATA.GZ", std::string("\x1f\x8b\x08", 3) + "compressed");
                ++files;
            }
    scan.tree.Write("SYS/A2/B1/EICAR.COM", kEicar);
    ++files;
    RecordedScan::LetTimesAge();
    const auto alone = scan.Run(AllFiles(), false);
    ScanThreads threads(8, nullptr);
    // Atomic because the callback may run on several scanning threads at once.
    std::atomic<int> read{0};
    const auto counted = [&](const std::string&) { ++read; };
    const auto first = scan.Run(AllFiles(), true, qm::testing::TestEngine().get(), counted, &threads);
    // Reads the count and sets it back to zero for the rescan. The files are 5 * 4 * 3 = 60
    // directories of five each, plus the infected one: 301.
    EXPECT_EQ(read.exchange(0), files);
    const auto again = scan.Run(AllFiles(), true, qm::testing::TestEngine().get(), counted, &threads);
    EXPECT_EQ(read.load(), 1) << "only the infected file is read again";
    for (const auto* run : {&first, &again}) {  // NOLINT(readability-qualified-auto)
        EXPECT_EQ(run->first, alone.first);
        EXPECT_EQ(run->second.filesScanned, files);
        EXPECT_EQ(run->second.virusesFound, 1);
    }
    // One warning for each of the 60 DATA.GZ files. As the rescan's lines equal these, it must
    // give the warnings from the record, without reading the files.
    EXPECT_EQ(std::count_if(alone.first.begin(), alone.first.end(),
                            [](const std::string& line) { return line.find("warning: compressed file") != std::string::npos; }),
              60);
}

TEST(CleanRecord, ACachedVerdictIsNeverUsedAfterTheFileChanged) {
    RecordedScan scan;
    // As long as the test signature, so that most of the later replacements leave the size
    // unchanged.
    const std::string clean(kEicar.size(), 'c');
    for (const char* name : {"SAMESIZE.COM", "GROWN.COM", "REPLACED.COM", "TOUCHED.COM", "ZFRESH.COM"})
        scan.tree.Write(std::string("SYS/") + name, clean);
    RecordedScan::LetTimesAge();
    // Written anew during the run, before its scan (the files go in name order): its times
    // are not older than the run's start, so it is not recorded.
    const auto first = scan.Run(AllFiles(), true, qm::testing::TestEngine().get(), [&](const std::string& dosPath) {
        // This run has no scanning threads, so ZFRESH.COM is still waiting when GROWN.COM is done.
        // With threads it might already have been scanned.
        if (dosPath == "SYS:\\GROWN.COM") scan.tree.Write("SYS/ZFRESH.COM", clean);
    });
    EXPECT_EQ(first.second.virusesFound, 0);
    EXPECT_EQ(scan.record.Entries(), 4u) << "not the file written during the run";

    const auto sys = [&](const char* name) { return scan.tree.Path(std::string("SYS/") + name).string(); };
    const auto oldTimes = [&](const char* name) {
        struct stat info {};
        ::stat(sys(name).c_str(), &info);
        return info;
    };
    // Puts back the access and modification times. The system sets the change time to now as it
    // does so, and this call offers no way to set that one.
    const auto putTimes = [&](const char* name, const struct stat& was) {
        const timespec times[2] = {was.st_atim, was.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, sys(name).c_str(), times, 0), 0);
    };
    // The same size and the modification time put back: only the change time tells.
    const struct stat sameSize = oldTimes("SAMESIZE.COM");
    scan.tree.Write("SYS/SAMESIZE.COM", kEicar);
    putTimes("SAMESIZE.COM", sameSize);
    // Grown, its times put back.
    const struct stat grown = oldTimes("GROWN.COM");
    scan.tree.Write("SYS/GROWN.COM", clean + kEicar);
    putTimes("GROWN.COM", grown);
    // Another file of the same size and times under the name.
    const struct stat replaced = oldTimes("REPLACED.COM");
    scan.tree.Write("SYS/NEW.TMP", kEicar);
    putTimes("NEW.TMP", replaced);
    // The rename keeps the new file's inode. Both files existed at once, so their inodes differ,
    // and NEW.TMP is gone before the scan, which leaves five files to find.
    std::filesystem::rename(sys("NEW.TMP"), sys("REPLACED.COM"));
    // A new modification time only.
    scan.tree.Write("SYS/TOUCHED.COM", kEicar);
    scan.tree.Write("SYS/ZFRESH.COM", kEicar);
    const auto second = scan.Run(AllFiles(), true);
    EXPECT_EQ(second.second.virusesFound, 5);
    for (const char* name : {"SAMESIZE.COM", "GROWN.COM", "REPLACED.COM", "TOUCHED.COM", "ZFRESH.COM"})
        EXPECT_TRUE(std::any_of(second.first.begin(), second.first.end(),
                                [&](const std::string& l) { return l.find(std::string("SYS:\\") + name + "  infected") == 0; }))
            << name;
}

TEST(CleanRecord, ANewSignatureOrOtherLimitsMakeAnEngineWhoseVerdictsAreItsOwn) {
    RecordedScan scan;
    const std::string pattern = "QM-RECORDED-PATTERN-0042";
    const qm::testing::TempDir databases;
    databases.MakeDir("db");
    // Matches neither file, so the first scan below finds nothing and records both as clean.
    databases.Write("db/first.ndb", "Qm.Test.First:0:*:" + Hex("QM-SOMETHING-ELSE-0042") + "\n");
    scan.tree.Write("SYS/PATTERN.COM", "xx" + pattern + "xx");
    scan.tree.Write("SYS/BIG.COM", std::string(4096, 'c') + kEicar);
    RecordedScan::LetTimesAge();
    // The reload SIGHUP asks for: a database that finds the unchanged file.
    ScanEngineSettings settings;
    settings.signatures = {databases / "db"};
    settings.scratchDirectory = databases.MakeDir("scratch");
    ScanEngine engine(settings, nullptr);
    std::string error;
    ASSERT_TRUE(engine.Load(error)) << error;
    EXPECT_EQ(scan.Run(AllFiles(), true, &engine).second.virusesFound, 0);
    // PATTERN.COM itself is not touched, so only the engine's new generation can keep its recorded
    // verdict from being used. The * lets the signature match at any offset, here 2.
    databases.Write("db/second.ndb", "Qm.Test.Second:0:*:" + Hex(pattern) + "\n");
    ASSERT_TRUE(engine.Reload());
    const auto found = scan.Run(AllFiles(), true, &engine);
    EXPECT_EQ(found.second.virusesFound, 1);
    EXPECT_TRUE(std::any_of(found.first.begin(), found.first.end(),
                            [](const std::string& l) { return l.find("SYS:\\PATTERN.COM  infected with Qm.Test.Second") == 0; }));

    // Not fully scanned under a small max-file, recorded so; a larger one finds the file.
    ScanLimits small;
    small.maxFileSize = 1024;
    // Both engines have the same signatures and differ in the limits alone, so the generation has
    // to cover the limits too.
    const auto limited = qm::testing::EngineOf({qm::testing::TestSignatures()}, small);
    const auto usual = qm::testing::EngineOf({qm::testing::TestSignatures()});
    EXPECT_NE(limited->Current()->Generation(), usual->Current()->Generation());
    // Run 0 scans the file and records the verdict; run 1 must give the same line from the record.
    // The line ends in \r because getline takes off only the \n.
    for (int run = 0; run < 2; ++run) {
        const auto lines = scan.Run(AllFiles(), true, limited.get()).first;
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
            return l == "SYS:\\BIG.COM  not fully scanned: Heuristics.Limits.Exceeded.MaxFileSize\r";
        })) << "run " << run;
    }
    // The verdict left by the limited engine must not stand here: BIG.COM is scanned again, past
    // its 4096 filler bytes to the signature at the end.
    EXPECT_EQ(scan.Run(AllFiles(), true, usual.get()).second.virusesFound, 1);
}

}  // namespace
}  // namespace qm::server
