/*
 * Checks a scanning engine from its databases to its verdicts: signature files are written into a
 * temporary directory, an engine is loaded from them, and files made on the spot are scanned.
 * Cases on the Engine fixture run twice, with the scanning in the test's process and in separate
 * ones; the fixture sets a shared flag that Settings reads, so settings have to be built while the
 * flag holds. An engine is loaded first, and scans then go through the compiled engine that
 * Current returns, which a test can keep across a reload. The last cases start qmserver as a child
 * and judge it by its ready line, its log and its exit status.
 */
#include "server/scan/scanengine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "host/uniquefd.h"
#include "server/scan/scanner.h"
#include "server/base/sha256.h"
#include "support/childprocess.h"
#include "support/tempdir.h"
#include "support/testsignatures.h"
#include "support/testkeys.h"
#include "wire/descriptionwords.h"

namespace qm {
namespace {

using server::ByteRange;
using server::CompiledEngine;
using server::ScanEngine;
using server::ScanEngineSettings;
using server::ScanResult;
using server::Verdict;
using testing::Zip;

const std::string kTestVirus(server::Scanner::kTestString);
// A made-up pattern and the .ndb line that finds it anywhere in a file.
const std::string kPattern = "QM-MADE-UP-PATTERN-0042";

// The bytes are read as unsigned char, since a negative char would index digits below its start.
// The high half comes first: 'Q' is 0x51 and becomes "51".
std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}
// The four fields are name, target type (0 is any file), offset (* is anywhere) and the pattern in
// hex. Colons part them, so a name must not hold one. NdbLine("A", "QM") gives "A:0:*:514d" and a
// newline.
std::string NdbLine(const std::string& name, const std::string& pattern) { return name + ":0:*:" + Hex(pattern) + "\n"; }

// rfind from position 0 can match at the start only, so the rest of a long string isn't searched.
// An empty prefix fits every string; the clean cases, which have no name to expect, pass one.
bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// The file opened for reading, as the scanner opens one.
host::UniqueFd OpenToRead(const std::string& path) { return host::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)); }

ScanResult ScanFile(const CompiledEngine& engine, const std::string& path) {
    // Held in a local, the descriptor stays open until ScanDescriptor has returned its result.
    const host::UniqueFd fd = OpenToRead(path);
    return engine.ScanDescriptor(fd.Get());
}

// Whether the engines of a test run in processes of their own (qmserver's engine process
// and its workers) or in the test's.
bool inProcesses = false;

// Each case twice: with the engine in this process, and in processes of its own.
class Engine : public ::testing::TestWithParam<bool> {
protected:
    // GoogleTest calls this before the test's body, and so before Settings looks at the flag.
    void SetUp() override { inProcesses = GetParam(); }
    // Set back so that the plain TEST cases, which have no parameter, find the flag false whatever
    // ran before them.
    void TearDown() override { inProcesses = false; }
};
// GoogleTest appends this to the test's name, so it may hold letters, digits and underscores only,
// and has to differ between the two parameters.
std::string ModeName(const ::testing::TestParamInfo<bool>& info) { return info.param ? "InProcesses" : "InThisProcess"; }

// What the engine unpacks goes below the test's own directory.
ScanEngineSettings Settings(const testing::TempDir& temp, std::vector<std::string> signatures, server::ScanLimits limits = {}) {
    ScanEngineSettings settings;
    // Without an engineProgram the engine stays in this process, so the two modes differ in these
    // two settings alone.
    if (inProcesses) {
        settings.engineProgram = testing::BinaryBesideThisTest("qmserver");
        // One more than the four threads that the test of concurrent scans uses.
        settings.workers = 5;
    }
    settings.signatures = std::move(signatures);
    settings.limits = limits;
    // Tests that build several engines come here again with the same temp, so those engines share
    // one scratch directory and MakeDir has to accept one that exists.
    settings.scratchDirectory = temp.MakeDir("scratch");
    // With no time to settle, a changed database can be taken up by the very next PollDatabases;
    // the tests write a file and poll straight after it.
    settings.settleMs = 0;
    return settings;
}

// The log lines of an engine, kept for the test to read.
struct LogLines {
    // Guards lines, as the engine can log from the thread of a reload while the test reads.
    std::mutex mutex;
    std::vector<std::string> lines;
    // The function handed out keeps a pointer to this object, so a LogLines must outlive the
    // engine that logs to it. Declared before the engine, it does: locals are destroyed in reverse
    // order.
    ScanEngine::Log Sink() {
        return [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex);
            lines.push_back(line);
        };
    }
    // Looks for the part within single lines; a text spread over two of them isn't found.
    bool Holds(const std::string& part) {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& l : lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
};

// Covers the two kinds of signature, a byte pattern anywhere in a file and the hash of a whole
// file. The near misses mark their edges: one space added to the hashed file, or the pattern
// without its last byte, must be clean, and so must an empty file.
TEST_P(Engine, FindsTheSignaturesOfADatabaseWrittenHereWithTheirNames) {
    const testing::TempDir temp;
    temp.MakeDir("db");
    const std::string hashed = "a made-up file that only its hash finds\r\n";
    temp.Write("db/pattern.ndb", NdbLine("Qm.Test.MadeUpPattern", kPattern));
    // A hash line is the digest, the size in bytes and the name. Digest and size come from the
    // same string, as both must fit the file for a find.
    temp.Write("db/hash.hdb", server::Sha256::Hex(server::Sha256::Of(hashed)) + ":" + std::to_string(hashed.size()) +
                                  ":Qm.Test.MadeUpHash\n");
    LogLines log;
    ScanEngine engine(Settings(temp, {temp / "db"}), log.Sink());
    std::string error;
    ASSERT_TRUE(engine.Load(error)) << error;
    // Two signatures are one from each of the two files, so this shows that the whole directory
    // was read.
    EXPECT_TRUE(log.Holds("signatures loaded: 2 signatures from " + temp / "db"));
    struct Case { std::string content; Verdict want; std::string name; };
    for (const auto& c : std::vector<Case>{
             {"MZ" + std::string(5000, '\x90') + kPattern + std::string(300, 'z'), Verdict::kInfected, "Qm.Test.MadeUpPattern"},
             {hashed, Verdict::kInfected, "Qm.Test.MadeUpHash"},
             {hashed + " ", Verdict::kClean, ""},
             {kPattern.substr(0, kPattern.size() - 1), Verdict::kClean, ""},
             {"", Verdict::kClean, ""}}) {
        temp.Write("file", c.content);
        const ScanResult result = ScanFile(*engine.Current(), temp / "file");
        EXPECT_EQ(result.verdict, c.want) << c.content.substr(0, 40) << ": " << result.name;
        // The name as the engine reports it, with the mark it gives signatures of a database of one's own.
        EXPECT_TRUE(StartsWith(result.name, c.name)) << result.name;
    }
}

TEST_P(Engine, TheTestSignatureFindsTheTestFileInsideAZip) {
    const testing::TempDir temp;
    ScanEngine engine(Settings(temp, {testing::TestSignatures()}), nullptr);
    std::string error;
    ASSERT_TRUE(engine.Load(error)) << error;
    const std::string games = Zip(temp, {{"README.TXT", "Games for the lunch break.\r\n"}, {"GAMES/EICAR.COM", kTestVirus}});
    // If the test text stood in the archive as it is, a search of the raw bytes could find it, and
    // the case would say nothing about unpacking.
    ASSERT_EQ(games.find(kTestVirus), std::string::npos) << "the entry is not compressed";
    temp.Write("GAMES.ZIP", games);
    temp.Write("TOOLS.ZIP", Zip(temp, {{"README.TXT", "Nothing to find here.\r\n"}}));
    const ScanResult zipped = ScanFile(*engine.Current(), temp / "GAMES.ZIP");
    EXPECT_EQ(zipped.verdict, Verdict::kInfected);
    EXPECT_TRUE(StartsWith(zipped.name, "EICAR-Test-File")) << zipped.name;
    // An archive without the test file has to be clean, so the find above comes from the member
    // and not from the file being a zip.
    EXPECT_EQ(ScanFile(*engine.Current(), temp / "TOOLS.ZIP").verdict, Verdict::kClean);
}

TEST_P(Engine, AChangedDatabaseIsReloadedWhileARunningJobKeepsItsEngine) {
    const testing::TempDir temp;
    temp.MakeDir("db");
    temp.Write("db/first.ndb", NdbLine("Qm.Test.First", "QM-FIRST-MADE-UP-PATTERN"));
    temp.Write("file", "xx" + kPattern + "xx");
    LogLines log;
    ScanEngine engine(Settings(temp, {temp / "db"}), log.Sink());
    std::string error;
    ASSERT_TRUE(engine.Load(error)) << error;
    const auto running = engine.Current();  // what a job that started now scans with
    engine.PollDatabases();
    // The reload doesn't run within the poll, so what Current returns can be relied on only after
    // this wait.
    engine.WaitForReloads();
    // Pointers are compared: it has to be the very same compiled engine, not one built again from
    // the same files.
    EXPECT_EQ(engine.Current(), running) << "nothing changed, nothing is reloaded";

    temp.Write("db/second.ndb", NdbLine("Qm.Test.Second", kPattern));
    engine.PollDatabases();
    engine.WaitForReloads();
    ASSERT_NE(engine.Current(), running);
    EXPECT_TRUE(log.Holds("signatures reloaded: 2 signatures"));
    EXPECT_TRUE(StartsWith(ScanFile(*engine.Current(), temp / "file").name, "Qm.Test.Second"));
    // The kept engine knows only the first database. The file in which the new engine has just
    // found the second signature is therefore still clean to it.
    EXPECT_EQ(ScanFile(*running, temp / "file").verdict, Verdict::kClean);
}

TEST_P(Engine, ADamagedDatabaseKeepsTheOldEngineOnReload) {
    const testing::TempDir temp;
    temp.MakeDir("db");
    temp.Write("db/good.ndb", NdbLine("Qm.Test.Good", kPattern));
    temp.Write("file", kPattern);
    LogLines log;
    ScanEngine engine(Settings(temp, {temp / "db"}), log.Sink());
    std::string error;
    ASSERT_TRUE(engine.Load(error)) << error;
    const auto before = engine.Current();
    // The last field has to be hex digits, which "not-hex" isn't, so this file can't be loaded.
    temp.Write("db/broken.ndb", "Qm.Test.Broken:0:*:not-hex\n");
    // One bad file fails the reload as a whole, the good database beside it included. Reload
    // returns the outcome itself, so no wait is needed before Current is looked at.
    EXPECT_FALSE(engine.Reload());
    EXPECT_EQ(engine.Current(), before);
    EXPECT_TRUE(log.Holds("signatures not reloaded, the engine loaded before stays: Can't load " + temp / "db/broken.ndb"));
    EXPECT_EQ(ScanFile(*engine.Current(), temp / "file").verdict, Verdict::kInfected);
    // The damage is not tried again at every look, only when the databases change again.
    engine.PollDatabases();
    engine.WaitForReloads();
    EXPECT_EQ(engine.Current(), before);
}

TEST_P(Engine, WithoutASignaturesLineTheMachineDatabasesElseTheTestSignature) {
    const testing::TempDir temp;
    temp.MakeDir("machine");
    temp.Write("virus", kTestVirus);
    temp.Write("pattern", kPattern);
    // The empty list stands for a description without a signatures line. The engine then turns to
    // machineDatabases, and to testSignature if that directory holds no database.
    const auto settings = [&] {
        ScanEngineSettings s = Settings(temp, {});
        s.machineDatabases = temp / "machine";
        s.testSignature = ScanEngineSettings::TestSignatureFile();
        return s;
    };
    std::string error;
    {
        // The machine directory is still empty here, so this engine falls back to the test
        // signature.
        LogLines log;
        ScanEngine engine(settings(), log.Sink());
        ASSERT_TRUE(engine.Load(error)) << error;
        EXPECT_TRUE(log.Holds("only the test signature is loaded"));
        EXPECT_EQ(ScanFile(*engine.Current(), temp / "virus").verdict, Verdict::kInfected);
    }
    // One database is enough to displace the test signature, which isn't added to it: the second
    // engine finds the pattern but calls the test file clean.
    temp.Write("machine/site.ndb", NdbLine("Qm.Test.Site", kPattern));
    // A new log, as the first engine's holds the very line that must be absent from this one's.
    LogLines log;
    ScanEngine engine(settings(), log.Sink());
    ASSERT_TRUE(engine.Load(error)) << error;
    EXPECT_FALSE(log.Holds("only the test signature"));
    EXPECT_EQ(ScanFile(*engine.Current(), temp / "pattern").verdict, Verdict::kInfected);
    EXPECT_EQ(ScanFile(*engine.Current(), temp / "virus").verdict, Verdict::kClean);
}

TEST_P(Engine, EachQuickScanRangeIsScannedOnItsOwn) {
    const testing::TempDir temp;
    temp.MakeDir("db");
    temp.Write("db/pattern.ndb", NdbLine("Qm.Test.MadeUpPattern", kPattern));
    ScanEngine engine(Settings(temp, {temp / "db"}), nullptr);
    std::string error;
    ASSERT_TRUE(engine.Load(error)) << error;
    // The file has 307200 bytes and each range 65536. The ranges cover 0 to 65535 and 241664 to
    // 307199, which leaves 176128 bytes between them that a quick scan doesn't look at.
    constexpr std::size_t kSize = 300 * 1024, kRange = 64 * 1024;
    // The pattern has 23 bytes, so half is 11. A pattern put at kRange - half starts at 65525 with
    // its first 11 bytes inside the first range and the other 12 beyond it.
    const std::size_t half = kPattern.size() / 2;
    const ByteRange ranges[] = {{0, kRange}, {kSize - kRange, kRange}};
    struct Case { const char* what; std::vector<std::pair<std::size_t, std::string>> pieces; Verdict quick, full; };
    // In the split case the first range ends with 11 bytes of the pattern and the last one begins
    // with the other 12. Scanned as one joined piece, the ranges would make up the whole pattern
    // and give a find that isn't in the file. The two cases after it are missed by the quick scan
    // and found by the full one.
    for (const auto& c : std::vector<Case>{
             {"split over the gap", {{kRange - half, kPattern.substr(0, half)}, {kSize - kRange, kPattern.substr(half)}},
              Verdict::kClean, Verdict::kClean},
             {"in the gap", {{kSize / 2, kPattern}}, Verdict::kClean, Verdict::kInfected},
             {"across the first range's end", {{kRange - half, kPattern}}, Verdict::kClean, Verdict::kInfected},
             {"in the first range", {{100, kPattern}}, Verdict::kInfected, Verdict::kInfected},
             {"at the very end", {{kSize - kPattern.size(), kPattern}}, Verdict::kInfected, Verdict::kInfected}}) {
        std::string content(kSize, '.');
        // As many bytes are taken out as put in, so the content keeps its size and the offsets of
        // later pieces still hold.
        for (const auto& [at, bytes] : c.pieces) content.replace(at, bytes.size(), bytes);
        temp.Write("file", content);
        const host::UniqueFd fd = OpenToRead(temp / "file");
        // Both scans use the same descriptor, so the full scan has to see the file from its
        // beginning whatever the quick one has read.
        EXPECT_EQ(engine.Current()->ScanRanges(fd.Get(), ranges).verdict, c.quick) << c.what;
        EXPECT_EQ(engine.Current()->ScanDescriptor(fd.Get()).verdict, c.full) << c.what;
    }
}

// A zip whose entries are marked encrypted (as a password-protected one is): what they
// hold can't be looked into.
std::string EncryptedZip(const testing::TempDir& temp, const std::vector<std::pair<std::string, std::string>>& entries) {
    // Only the marks are changed, not the entries' bytes. Bit 0 of the flags says encrypted; the
    // flags lie 6 bytes into a local header and 8 into a central entry, and both are set so that
    // the two records agree. The search takes any match for a header, so the entries must not hold
    // these four-byte signatures themselves.
    std::string zip = Zip(temp, entries, true);
    // The general purpose flags of each local header (PK 3 4) and central entry (PK 1 2).
    for (const auto& [signature, flags] : {std::pair<std::string, std::size_t>{std::string("PK\3\4", 4), 6},
                                           std::pair<std::string, std::size_t>{std::string("PK\1\2", 4), 8}})
        for (std::size_t at = zip.find(signature); at != std::string::npos; at = zip.find(signature, at + 4))
            zip[at + flags] = static_cast<char>(zip[at + flags] | 1);
    return zip;
}

// Not fully scanned is a verdict of its own: a file that hit a limit must not pass as clean, and
// must not be reported as a virus either, even where the test file lies in the part that wasn't
// reached.
TEST_P(Engine, AFileOverALimitIsNotFullyScannedNeverAVirus) {
    const testing::TempDir temp;
    // Four times the 1024 bytes of smallFiles, so this content alone takes a file over that limit.
    const std::string clean(4096, 'c');
    struct Case { const char* what; server::ScanLimits limits; std::string content; const char* name; };
    server::ScanLimits smallFiles, fewFiles, shallow, bombLimits;
    smallFiles.maxFileSize = 1024;
    fewFiles.maxFiles = 1;
    shallow.maxRecursion = 1;
    // The shape of a 42-style bomb, small: zips of zips whose last members, zeros that
    // deflate to almost nothing, are far over max-file, while each zip is under it.
    bombLimits.maxFileSize = 64 << 10;
    std::vector<std::pair<std::string, std::string>> zeros, copies;
    // Each member unpacks to 1 MiB, sixteen times the 64 KiB of bombLimits. With four of them in
    // each of four inner zips, the whole would come to 16 MiB.
    for (int i = 0; i < 4; ++i) zeros.emplace_back(std::to_string(i) + ".BIN", std::string(1 << 20, '\0'));
    const std::string inner = Zip(temp, zeros);
    for (int i = 0; i < 4; ++i) copies.emplace_back(std::to_string(i) + ".ZIP", inner);
    const std::string bomb = Zip(temp, copies);
    // If the outer zip were over the limit itself, it would be turned away as a file and the
    // nesting would not be tried at all.
    ASSERT_LT(bomb.size(), bombLimits.maxFileSize);
    const std::string limit = "Heuristics.Limits.Exceeded";
    // Names are compared by their start. Where a case gives just Heuristics.Limits.Exceeded, it
    // leaves open which limit the engine reports.
    for (const auto& c : std::vector<Case>{
             {"max-file", smallFiles, clean, "Heuristics.Limits.Exceeded.MaxFileSize"},
             {"max-file, the test file behind the limit", smallFiles, clean + kTestVirus, "Heuristics.Limits.Exceeded"},
             {"a zip's member over max-file", smallFiles, Zip(temp, {{"BIG.COM", kTestVirus + clean}}),
              "Heuristics.Limits.Exceeded.MaxFileSize"},
             {"a bomb of nested zips", bombLimits, bomb, "Heuristics.Limits.Exceeded.MaxFileSize"},
             {"max-files", fewFiles, Zip(temp, {{"A.TXT", "a"}, {"B.TXT", "b"}, {"C.COM", kTestVirus}}),
              "Heuristics.Limits.Exceeded"},
             {"max-recursion", shallow,
              Zip(temp, {{"INNER.ZIP", Zip(temp, {{"DEEPER.ZIP", Zip(temp, {{"EICAR.COM", kTestVirus}})}})}}),
              "Heuristics.Limits.Exceeded"},
             {"an encrypted zip", {}, EncryptedZip(temp, {{"EICAR.COM", "not the test file, but who could tell"}}),
              "Heuristics.Encrypted.Zip"}}) {
        // Limits are part of the settings an engine is built with, so each case needs an engine of
        // its own.
        ScanEngine engine(Settings(temp, {testing::TestSignatures()}, c.limits), nullptr);
        std::string error;
        ASSERT_TRUE(engine.Load(error)) << error;
        temp.Write("file", c.content);
        const ScanResult result = ScanFile(*engine.Current(), temp / "file");
        EXPECT_EQ(result.verdict, Verdict::kNotFullyScanned) << c.what << ": " << result.name;
        EXPECT_TRUE(StartsWith(result.name, c.name)) << c.what << ": " << result.name;
    }
    // A find beside an encrypted member is the find.
    ScanEngine engine(Settings(temp, {testing::TestSignatures()}), nullptr);
    std::string error;
    ASSERT_TRUE(engine.Load(error)) << error;
    std::string mixed = EncryptedZip(temp, {{"SECRET.TXT", "hidden"}});
    // The locked zip comes first, so the scan has to go on past the encrypted member to reach the
    // test file.
    temp.Write("file", Zip(temp, {{"LOCKED.ZIP", mixed}, {"EICAR.COM", kTestVirus}}));
    EXPECT_EQ(ScanFile(*engine.Current(), temp / "file").verdict, Verdict::kInfected);
}

// A scan that couldn't be done in full for want of scratch space has to end as an error, with the
// reason in the result's name. Files that need no unpacking keep their verdicts when space is
// short, but not when the directory itself is gone.
TEST(ScanEngine, WhatTheEngineCouldNotUnpackOrReadIsNoCleanFile) {
    const testing::TempDir temp;
    const std::string zipped = Zip(temp, {{"README.TXT", "Games.\r\n"}, {"EICAR.COM", kTestVirus}});
    temp.Write("GAMES.ZIP", zipped);
    temp.Write("EICAR.COM", kTestVirus);
    temp.Write("PLAIN.TXT", "nothing to find");
    // The space the scratch's file system reports: plenty, too little from the start, or
    // too little from the second file the engine looks at (the first inside the zip) on.
    struct Space {
        std::atomic<int> asked{0};
        std::uint64_t freeAtFirst = 0, freeLater = 0;
    };
    // On a file system of 1 GiB, plenty is 512 MiB free and little is 80 MiB.
    constexpr std::uint64_t size = std::uint64_t{1} << 30, plenty = size / 2, little = 80 << 20;
    struct Case { const char* what; std::uint64_t first, later; Verdict zip, virus, plain; };
    // A shortage changes the zip's verdict alone, as its members have to be unpacked before they
    // can be looked at. In the last case the zip itself is let through by the first answer, and
    // its first member meets the second.
    for (const auto& c : std::vector<Case>{{"room enough", plenty, plenty, Verdict::kInfected, Verdict::kInfected, Verdict::kClean},
                                           {"short from the start", little, little, Verdict::kError, Verdict::kInfected,
                                            Verdict::kClean},
                                           {"short during the scan", plenty, little, Verdict::kError, Verdict::kInfected,
                                            Verdict::kClean}}) {
        // Shared with the hook below, which is moved into the engine with the settings, while the
        // test goes on resetting the counter.
        auto space = std::make_shared<Space>();
        space->freeAtFirst = c.first;
        space->freeLater = c.later;
        ScanEngineSettings settings = Settings(temp, {testing::TestSignatures()});
        settings.scratchSpace = [space] {
            // The increment yields the count before it: 0 at the first question, which gets
            // freeAtFirst, and 1 or more later, which gets freeLater.
            return server::ScratchSpace{space->asked++ == 0 ? space->freeAtFirst : space->freeLater, size};
        };
        ScanEngine engine(std::move(settings), nullptr);
        std::string error;
        ASSERT_TRUE(engine.Load(error)) << error;
        for (const auto& [file, want] : {std::pair{"GAMES.ZIP", c.zip}, {"EICAR.COM", c.virus}, {"PLAIN.TXT", c.plain}}) {
            // Each scan counts from the start. Otherwise the files after the zip would be given
            // freeLater at their first question already.
            space->asked = 0;
            const ScanResult result = ScanFile(*engine.Current(), temp / file);
            EXPECT_EQ(result.verdict, want) << c.what << ", " << file << ": " << result.name;
            if (want == Verdict::kError) {
                EXPECT_EQ(result.name, "the scratch directory is short of space");
            }
        }
    }
    // A scratch directory that is gone: the engine unpacks nothing, not even the file
    // itself is looked at, and it would call every file clean.
    ScanEngineSettings settings = Settings(temp, {testing::TestSignatures()});
    // A directory apart from the one Settings made, to be removed below.
    settings.scratchDirectory = temp.MakeDir("gone");
    ScanEngine engine(std::move(settings), nullptr);
    std::string error;
    ASSERT_TRUE(engine.Load(error)) << error;
    // Removed after Load, which needs to succeed here. This call throws on a directory that isn't
    // empty, so it also relies on Load leaving nothing behind in it.
    std::filesystem::remove(temp / "gone");
    for (const char* file : {"EICAR.COM", "GAMES.ZIP"}) {
        const ScanResult result = ScanFile(*engine.Current(), temp / file);
        EXPECT_EQ(result.verdict, Verdict::kError) << file << ": " << result.name;
        EXPECT_NE(result.name.find(temp / "gone"), std::string::npos) << result.name;
    }
}

TEST_P(Engine, ItsEndNeverWaitsForAReloadThatTakesLong) {
    const testing::TempDir temp;
    struct Held {
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false, released = false;
    };
    // Shared with the hook, as a compile that outlives the engine still uses the mutex and the
    // flags.
    auto held = std::make_shared<Held>();
    ScanEngineSettings settings = Settings(temp, {testing::TestSignatures()});
    // Reports that a compile has begun, then holds it until released is set. While it waits the
    // mutex is free, so the test can look at entered and set released.
    settings.beforeCompile = [held] {
        std::unique_lock<std::mutex> lock(held->mutex);
        held->entered = true;
        held->changed.notify_all();
        held->changed.wait(lock, [&] { return held->released; });
    };
    auto log = std::make_shared<LogLines>();
    auto engine = std::make_unique<ScanEngine>(std::move(settings), log->Sink());
    {
        // The first compile, at the start, goes through at once.
        std::lock_guard<std::mutex> lock(held->mutex);
        // Set before Load, so the hook finds its condition true and doesn't wait; Load would
        // otherwise hang, with nobody left to release it.
        held->released = true;
    }
    std::string error;
    ASSERT_TRUE(engine->Load(error)) << error;
    {
        std::lock_guard<std::mutex> lock(held->mutex);
        // Both flags go back before the reload is asked for. The first compile has set entered,
        // and left true it would end the wait below before the second compile had begun.
        held->released = false;
        held->entered = false;
    }
    // This call must return while the compile is held, since it is this thread that releases it
    // later.
    engine->RequestReload();
    {
        std::unique_lock<std::mutex> lock(held->mutex);
        // From here on the reload is known to be held in the hook, so the engine's end below meets
        // a compile that can't finish by itself.
        ASSERT_TRUE(held->changed.wait_for(lock, std::chrono::seconds(10), [&] { return held->entered; }));
    }
    EXPECT_TRUE(engine->Reloading());
    // Ended on another thread, so that an end that does wait shows as a timeout here and not as a
    // test that hangs.
    auto ended = std::async(std::launch::async, [&] { engine.reset(); });
    const bool atOnce = ended.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    {
        std::lock_guard<std::mutex> lock(held->mutex);
        // Released before ended.wait() whatever the outcome; an end stuck behind the compile would
        // otherwise block the test for good.
        held->released = true;
        held->changed.notify_all();
    }
    ended.wait();
    EXPECT_TRUE(atOnce) << "the end waited for the compile";
    // The compile goes on by itself; the test ends after it, once its thread let go of
    // what held the hook (a process that ends during a compile in this process is
    // qmserver's, which ends without its exit handlers).
    for (int i = 0; i < 1000 && held.use_count() > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

TEST_P(Engine, OneEngineScansFromSeveralThreadsAtOnce) {
    const testing::TempDir temp;
    ScanEngine engine(Settings(temp, {testing::TestSignatures()}), nullptr);
    std::string error;
    ASSERT_TRUE(engine.Load(error)) << error;
    temp.Write("infected", std::string(70000, 'x') + kTestVirus);
    temp.Write("clean", std::string(70000, 'x'));
    // One compiled engine for all four threads, so what they share is the engine itself and not
    // just its database.
    const auto shared = engine.Current();
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 40; ++i) {
                // Even rounds take the infected file and odd ones the clean file: 20 of each in a
                // thread, 160 scans in all. A result mixed up between scans running at once would
                // show as a wrong verdict.
                const bool infected = i % 2 == 0;
                const ScanResult r = ScanFile(*shared, temp / (infected ? "infected" : "clean"));
                if (r.verdict != (infected ? Verdict::kInfected : Verdict::kClean)) ++wrong;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong, 0);
}

TEST_P(Engine, TheStopFlagEndsAScanInTheMiddleOfAHugeFile) {
    const testing::TempDir temp;
    server::ScanLimits unlimited;
    // Zero lifts the limit. With one in force, a file of 8 GiB could end as not fully scanned
    // before the flag is set.
    unlimited.maxFileSize = 0;
    unlimited.maxScanSize = 0;
    ScanEngine engine(Settings(temp, {testing::TestSignatures()}, unlimited), nullptr);
    std::string error;
    ASSERT_TRUE(engine.Load(error)) << error;
    {
        const int fd = ::open((temp / "huge").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, off_t{8} << 30), 0);  // sparse: far more than a second's reading
        ::close(fd);
    }
    std::atomic<bool> stop{false};
    std::thread stopper([&] {
        // Gives the scan time to get under way, so that the flag meets it in the middle and not
        // before its start.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop = true;
    });
    const host::UniqueFd fd = OpenToRead(temp / "huge");
    const auto start = std::chrono::steady_clock::now();
    const ScanResult result = engine.Current()->ScanDescriptor(fd.Get(), &stop);
    const auto took = std::chrono::steady_clock::now() - start;
    stopper.join();
    EXPECT_EQ(result.verdict, Verdict::kStopped) << result.name;
    // The two seconds include the 200 milliseconds before the flag is set, which leaves about 1.8
    // for the scan to notice it.
    EXPECT_LT(took, std::chrono::seconds(2));
}

// Bool gives false and true, so every TEST_P case of the fixture becomes two tests, with names
// such as ScanEngine/Engine.OneEngineScansFromSeveralThreadsAtOnce/InProcesses.
INSTANTIATE_TEST_SUITE_P(ScanEngine, Engine, ::testing::Bool(), ModeName);

// The children of a process, from each of its threads' lists.
std::vector<pid_t> ChildrenOf(const std::string& pid) {
    // Linux lists a child under the thread that started it, so the main thread's list alone could
    // miss some. If the process has gone, the iterator opens as an empty range and the result is
    // empty.
    std::vector<pid_t> children;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + pid + "/task", ec)) {
        std::ifstream in(task.path() / "children");
        // Reads numbers parted by blanks up to the end; a list that can't be opened adds nothing.
        for (pid_t child = 0; in >> child;) children.push_back(child);
    }
    return children;
}
// The test's engine processes' workers.
std::vector<pid_t> Workers() {
    // Goes two levels down: the test's children are taken for engine processes, and their children
    // for workers. Any other child the test had running would be counted as an engine.
    std::vector<pid_t> workers;
    for (const pid_t engine : ChildrenOf("self"))
        for (const pid_t worker : ChildrenOf(std::to_string(engine))) workers.push_back(worker);
    return workers;
}

// Whether the process holds a descriptor of the file (a worker does once it was sent a scan).
bool Holds(pid_t pid, const std::filesystem::path& file) {
    std::error_code ec;
    // The links below /proc name files by their resolved paths, so the path is resolved as well
    // before the two are compared.
    const auto target = std::filesystem::canonical(file, ec);
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        // A descriptor may be closed between the listing and this look. With an error code the
        // failed read doesn't throw and the loop goes on.
        std::error_code unread;
        if (std::filesystem::read_symlink(entry.path(), unread) == target) return true;
    }
    return false;
}

TEST(ScanEngineProcesses, AWorkerThatEndsDuringAScanLeavesNoCleanFileAndTheNextScanHasANewOne) {
    const testing::TempDir temp;
    server::ScanLimits unlimited;
    unlimited.maxFileSize = 0;
    unlimited.maxScanSize = 0;
    // A plain TEST has no fixture to set the flag, so it is set by hand for the one call of
    // Settings and put back at once.
    inProcesses = true;
    auto engine = std::make_unique<ScanEngine>(Settings(temp, {testing::TestSignatures()}, unlimited), nullptr);
    inProcesses = false;
    std::string error;
    ASSERT_TRUE(engine->Load(error)) << error;
    {
        const int fd = ::open((temp / "huge").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        // Sparse and without limits, so the scan lasts long enough for the worker to be found and
        // killed in the middle of it.
        ASSERT_EQ(ftruncate(fd, off_t{8} << 30), 0);
        ::close(fd);
    }
    temp.Write("EICAR.COM", kTestVirus);
    ScanResult result;
    // The thread alone writes result; the test reads it after the join.
    std::thread scanning([&] { result = ScanFile(*engine->Current(), temp / "huge"); });
    // Killed once it holds the file: before that, the scan's request could find it gone.
    std::vector<pid_t> workers;
    // Tries for about ten seconds. The list is empty at first, so its size is checked before
    // workers[0] is touched. One worker is expected although Settings allows five, as there is a
    // single scan.
    for (int i = 0; i < 1000 && (workers.size() != 1 || !Holds(workers[0], temp / "huge")); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        workers = Workers();
    }
    ASSERT_EQ(workers.size(), 1u);
    ASSERT_TRUE(Holds(workers[0], temp / "huge"));
    ::kill(workers[0], SIGKILL);  // as a crash of the engine on a hostile file would end it
    scanning.join();
    EXPECT_EQ(result.verdict, Verdict::kError);
    // The name tells that the process was lost, which sets this error apart from one about the
    // file or the scratch directory.
    EXPECT_EQ(result.name, "the scanning process ended during the scan");
    // The same loaded engine has to serve this scan without another Load, though its only worker
    // was killed.
    EXPECT_EQ(ScanFile(*engine->Current(), temp / "EICAR.COM").verdict, Verdict::kInfected);
    // Let go of, the engine's processes end.
    engine.reset();
    // Looked at right after the reset with no wait between, so the engine's end itself has to see
    // its processes gone.
    EXPECT_TRUE(ChildrenOf("self").empty());
}

// The description of a server whose signatures are those named, in fs.cfg of temp.
std::string WriteDescription(const testing::TempDir& temp, const std::string& signatures) {
    // Port 0 has the system pick a free port, so the server can't clash with one already in use.
    // QM_TEST_KEY is joined to its neighbours at compile time and so has to be a string literal.
    temp.WritePrivate("fs.cfg", "server FS1\nlisten 127.0.0.1:0\nconnection 1 - 127.0.0.1:4003" QM_TEST_KEY "\nnlm 127.0.0.1:0\n"
                         "signatures " + QuoteDescriptionWord(signatures) + "\n");
    return temp / "fs.cfg";
}

// At the start a damaged database is fatal, unlike on a reload, where the engine loaded before can
// stay: here there is none to fall back on.
TEST(QmServer, ADamagedDatabaseStopsTheStartWithTheFileNamed) {
    const testing::TempDir temp;
    temp.MakeDir("db");
    temp.Write("db/good.ndb", NdbLine("Qm.Test.Good", kPattern));
    temp.Write("db/broken.hdb", "this is not a hash line\n");
    testing::QmServerChild server(WriteDescription(temp, temp / "db"), temp / "err");
    ASSERT_GT(server.Pid(), 0);
    EXPECT_EQ(server.ReadyLine(), "") << "no ready line";
    // The server has to end by itself, as no signal is sent to it.
    EXPECT_EQ(server.Wait().status, 1);
    EXPECT_NE(temp.Read("err").find(temp / "db/broken.hdb"), std::string::npos) << temp.Read("err");
}

// Each of the three would trouble a plain read: opening a fifo waits for a writer, and here none
// comes; /dev/zero has no end; a directory can't be read as a file. Their extensions are those of
// databases, so it is the kind of file that has to keep them out.
TEST(QmServer, AFifoADeviceOrADirectoryAmongTheSignaturesHoldsUpNeitherTheStartNorAReloadNorTheStop) {
    const testing::TempDir temp;
    temp.MakeDir("db");
    temp.Write("db/good.ndb", NdbLine("Qm.Test.Good", kPattern));
    // Whoever may write the databases' directory may put these there, named as databases.
    ASSERT_EQ(::mkfifo((temp / "db/pipe.ndb").c_str(), 0644), 0);
    std::filesystem::create_symlink("/dev/zero", temp / "db/zero.hdb");
    std::filesystem::create_directory_symlink("/", temp / "db/root.cvd");
    testing::QmServerChild server(WriteDescription(temp, temp / "db"), temp / "err");
    ASSERT_TRUE(StartsWith(server.ReadyLine(), "ready FS1 ")) << temp.Read("err");
    for (const char* name : {"pipe.ndb", "zero.hdb", "root.cvd"})
        EXPECT_NE(temp.Read("err").find("signatures: " + temp / "db/" + name + " skipped: not a regular file"),
                  std::string::npos)
            << name << "\n" << temp.Read("err");
    // Only good.ndb counts; the three others are skipped and don't fail the load.
    EXPECT_NE(temp.Read("err").find("signatures loaded: 1 signature from"), std::string::npos) << temp.Read("err");
    kill(server.Pid(), SIGHUP);
    EXPECT_TRUE(server.WaitForLog("signatures reloaded: 1 signature", std::chrono::seconds(10))) << temp.Read("err");
    // The limit of five seconds turns a server that hangs on one of these files into a failed
    // check.
    const testing::ChildEnd end = server.Stop(SIGTERM, std::chrono::seconds(5));
    EXPECT_FALSE(end.timedOut) << "SIGTERM did not stop the server";
    EXPECT_EQ(end.status, 0);
}

TEST(QmServer, SighupReloadsTheSignatures) {
    const testing::TempDir temp;
    temp.MakeDir("db");
    temp.Write("db/first.ndb", NdbLine("Qm.Test.First", kPattern));
    testing::QmServerChild server(WriteDescription(temp, temp / "db"), temp / "err");
    ASSERT_GT(server.Pid(), 0);
    // Waited for before the signal is sent: the default action of SIGHUP ends a process, so the
    // server has to be up and handling it first.
    const std::string line = server.ReadyLine();
    ASSERT_TRUE(StartsWith(line, "ready FS1 ")) << line << temp.Read("err");
    EXPECT_NE(temp.Read("err").find("signatures loaded: 1 signature from"), std::string::npos) << temp.Read("err");
    // Written after the first load was logged with one signature, so a count of two can come only
    // from a reload.
    temp.Write("db/second.ndb", NdbLine("Qm.Test.Second", "QM-SECOND-MADE-UP-PATTERN"));
    kill(server.Pid(), SIGHUP);
    // Looks into the log for about three seconds, 300 times with 10 milliseconds between, and goes
    // on as soon as the line is there.
    for (int i = 0; i < 300 && temp.Read("err").find("signatures reloaded: 2 signatures") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(temp.Read("err").find("signatures reloaded: 2 signatures"), std::string::npos) << temp.Read("err");
    // The signal did it, before the look for changed databases (which waits for them to settle).
    EXPECT_EQ(temp.Read("err").find("a database changed"), std::string::npos) << temp.Read("err");
    EXPECT_EQ(server.Stop(SIGTERM).status, 0);
}

}  // namespace
}  // namespace qm
