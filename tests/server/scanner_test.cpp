#include "server/scan/scanner.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "server/scan/integrity.h"
#include "server/base/sha256.h"
#include "support/testsignatures.h"
#include "volumefixture.h"

namespace qm::server {
namespace {

using qm::testing::EngineOf;
using qm::testing::Tar;
using qm::testing::Zip;
using testing::kEicar;
using testing::kEicarName;
using testing::ScanJob;
using testing::TempTree;

// Runs a job over a temporary SYS: volume, with the log in a string.
struct ScanRun {
    TempTree tree;
    VolumeMap volumes;
    std::atomic<bool> stop{false};
    JobLog log;
    ScannerSettings settings{qm::testing::TestEngine().get(), nullptr, {}, {}};

    ScanRun() {
        std::filesystem::create_directories(tree.Path("SYS"));
        volumes["SYS:"] = tree.Path("SYS").string();
        UniqueFd dir(::open(tree.Root().c_str(), O_RDONLY | O_DIRECTORY));
        std::string error;
        log.Open(dir.Get(), "SCAN.LOG", false, error);
    }
    ScanCounts Run(const JobRecord& job, bool* ok = nullptr) {
        Scanner scanner(volumes, log, stop, settings);
        bool result = scanner.Run(job);
        if (ok) *ok = result;
        return scanner.Counts();
    }
    std::string Log() const { return tree.Read("SCAN.LOG"); }
};

int OpenDescriptors() {
    return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

TEST(Scanner, FindsTheTestStringAcrossChunkBoundaries) {
    TempTree tree;
    for (std::size_t at : {std::size_t{0}, Scanner::kChunkBytes - 30, Scanner::kChunkBytes - 67,
                           3 * Scanner::kChunkBytes + 1}) {
        std::string content(at, 'x');
        content += kEicar + std::string(100, 'y');
        tree.Write("F", content);
        UniqueFd fd(::open(tree.Path("F").c_str(), O_RDONLY));
        auto found = Scanner::FindTestString(fd.Get(), content.size(), false);
        ASSERT_EQ(found.size(), 1u) << at;
        EXPECT_EQ(found[0], at);
    }
}

TEST(Scanner, QuickScanReadsOnlyTheEnds) {
    TempTree tree;
    const std::uint64_t size = 4 * Scanner::kQuickBytes;
    std::string middle(size, 'x'), tail(size, 'x');
    middle.replace(2 * Scanner::kQuickBytes, kEicar.size(), kEicar);
    tail.replace(size - kEicar.size() - 10, kEicar.size(), kEicar);
    tree.Write("MIDDLE", middle);
    tree.Write("TAIL", tail);
    UniqueFd m(::open(tree.Path("MIDDLE").c_str(), O_RDONLY)), t(::open(tree.Path("TAIL").c_str(), O_RDONLY));
    EXPECT_TRUE(Scanner::FindTestString(m.Get(), size, true).empty());
    EXPECT_EQ(Scanner::FindTestString(m.Get(), size, false).size(), 1u);
    EXPECT_EQ(Scanner::FindTestString(t.Get(), size, true).size(), 1u);
}

TEST(Scanner, DirectoryListAndFileMasksPickTheFiles) {
    struct Case { std::uint8_t dirMode; const char* dir; std::uint8_t fileMode; std::int32_t want; };
    // Infected: A.COM, USERS/BOB/B.COM, USERS/ANN/C.EXE, PUBLIC/D.OVL; clean: E.TXT.
    for (auto c : std::initializer_list<Case>{{1, "*.*", 1, 3},
                                               {1, "USERS\\BOB", 1, 1},
                                               {1, "USERS\\*", 1, 2},
                                               {0, "USERS", 1, 1},
                                               {0, "USERS\\B*", 1, 2},
                                               {1, "*.*", 0, 1}}) {
        ScanRun run;
        for (const char* f : {"SYS/A.COM", "SYS/USERS/BOB/B.COM", "SYS/USERS/ANN/C.EXE", "SYS/PUBLIC/D.OVL"})
            run.tree.Write(f, kEicar);
        run.tree.Write("SYS/E.TXT", "clean");
        JobRecord job = ScanJob();
        job.SetDirMode(c.dirMode);
        job.SetDirectory(1, c.dir);
        job.SetFileMode(c.fileMode);
        EXPECT_EQ(run.Run(job).virusesFound, c.want) << int{c.dirMode} << " " << c.dir << " " << int{c.fileMode};
    }
}

TEST(Scanner, StartPathLimitsTheWalkAndLogsWithDosPaths) {
    ScanRun run;
    run.tree.Write("SYS/users/bob/EICAR.COM", kEicar);
    run.tree.Write("SYS/OTHER.COM", kEicar);
    JobRecord job = ScanJob();
    job.SetStartPath("USERS\\BOB");
    ScanCounts counts = run.Run(job);
    EXPECT_EQ(counts.filesScanned, 1);
    EXPECT_NE(run.Log().find("SYS:\\USERS\\BOB\\EICAR.COM  infected with EICAR-Test-File.UNOFFICIAL - left in place\r\n"),
              std::string::npos)
        << run.Log();
}

// A made-up pattern, a made-up file and their database lines (.ndb: the pattern anywhere;
// .hdb: the file's hash and size).
const std::string kMadeUpPattern = "QM-MADE-UP-PATTERN-0042";
const std::string kMadeUpFile = "A made-up program that only this test knows.\r\n";

std::string HexOf(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) hex.append({digits[c >> 4], digits[c & 15]});
    return hex;
}

void WriteMadeUpDatabases(const TempTree& tree, const std::string& dir) {
    tree.Write(dir + "/made-up.ndb", "QM.MadeUp.Pattern:0:*:" + HexOf(kMadeUpPattern) + "\n");
    tree.Write(dir + "/made-up.hdb", Sha256::Hex(Sha256::Of(kMadeUpFile)) + ":" + std::to_string(kMadeUpFile.size()) +
                                         ":QM.MadeUp.File\n");
}

TEST(Scanner, FindsAreLoggedAsTheEngineNamesThemAndOnlyTheTestStringCanBeRemoved) {
    struct Case { std::uint8_t action; const char* doneOrLeft; };
    const std::string notRemoved = " - not removed (only the test string can be taken out of a file), left in place";
    for (auto c : std::initializer_list<Case>{{JobRecord::kRemoveVirus, nullptr}, {JobRecord::kEraseFile, " - erased"}}) {
        ScanRun run;
        WriteMadeUpDatabases(run.tree, "SIGS");
        const auto engine = EngineOf({run.tree.Path("SIGS").string(), ScanEngineSettings::TestSignatureFile()});
        run.settings.engine = engine.get();
        const qm::testing::TempDir zipDir;
        const std::string games = Zip(zipDir, {{"README.TXT", "Games.\r\n"}, {"EICAR.COM", kEicar}});
        ASSERT_FALSE(games.empty());
        run.tree.Write("SYS/PATTERN.COM", "head" + kMadeUpPattern + "tail");
        run.tree.Write("SYS/MADEUP.EXE", kMadeUpFile);
        run.tree.Write("SYS/GAMES.ZIP", games);
        run.tree.Write("SYS/TEST.COM", "head" + kEicar + "tail");
        run.tree.Write("SYS/CLEAN.COM", "clean");
        JobRecord job = ScanJob();
        job.SetFileMask(3, "*.ZIP");
        job.SetAction(c.action);
        const ScanCounts counts = run.Run(job);
        const bool remove = c.action == JobRecord::kRemoveVirus;
        const std::string log = run.Log();
        EXPECT_EQ(counts.filesScanned, 5);
        EXPECT_EQ(counts.virusesFound, 4);
        EXPECT_EQ(counts.filesLeft, remove ? 3 : 0);
        const std::string left = remove ? notRemoved : c.doneOrLeft;
        for (const std::string& line : {"SYS:\\PATTERN.COM  infected with QM.MadeUp.Pattern.UNOFFICIAL" + left,
                                        "SYS:\\MADEUP.EXE  infected with QM.MadeUp.File.UNOFFICIAL" + left,
                                        "SYS:\\GAMES.ZIP  infected with " + kEicarName + left,
                                        "SYS:\\TEST.COM  infected with " + kEicarName +
                                            (remove ? " - removed" : c.doneOrLeft)})
            EXPECT_NE(log.find(line + "\r\n"), std::string::npos) << line << "\n" << log;
        EXPECT_EQ(log.find("CLEAN.COM"), std::string::npos);
        EXPECT_EQ(run.tree.Exists("SYS/GAMES.ZIP"), remove);
        if (remove) {
            EXPECT_EQ(run.tree.Read("SYS/TEST.COM"), "headtail");
            EXPECT_EQ(run.tree.Read("SYS/MADEUP.EXE"), kMadeUpFile);
            EXPECT_EQ(run.tree.Read("SYS/GAMES.ZIP"), games);
        }
    }
}

TEST(Scanner, QuickScanJudgesALargeFileByItsEndsOnly) {
    const std::uint64_t size = 4 * Scanner::kQuickBytes;
    struct Case { std::uint64_t at; bool quick; bool found; };
    for (auto c : std::initializer_list<Case>{{2 * Scanner::kQuickBytes, true, false},
                                               {2 * Scanner::kQuickBytes, false, true},
                                               {Scanner::kQuickBytes - kEicar.size() / 2, true, false},
                                               {size - kEicar.size() - 10, true, true},
                                               {10, true, true}}) {
        ScanRun run;
        std::string content(size, 'x');
        content.replace(c.at, kEicar.size(), kEicar);
        run.tree.Write("SYS/BIG.COM", content);
        JobRecord job = ScanJob();
        job.SetQuickScan(c.quick ? 1 : 0);
        const ScanCounts counts = run.Run(job);
        EXPECT_EQ(counts.filesScanned, 1);
        EXPECT_EQ(counts.virusesFound, c.found ? 1 : 0) << c.at << (c.quick ? " quick" : " full");
    }
}

TEST(Scanner, AFileOverALimitIsLoggedNotFullyScannedAndCountedAsScanned) {
    ScanRun run;
    ScanLimits limits;
    limits.maxFileSize = 1000;
    const auto engine = EngineOf({qm::testing::TestSignatures()}, limits);
    run.settings.engine = engine.get();
    run.tree.Write("SYS/BIG.COM", kEicar + std::string(2000, 'x'));
    const ScanCounts counts = run.Run(ScanJob());
    EXPECT_EQ(counts.filesScanned, 1);
    EXPECT_EQ(counts.virusesFound, 0);
    EXPECT_EQ(counts.filesLeft, 0);
    EXPECT_NE(run.Log().find("SYS:\\BIG.COM  not fully scanned: Heuristics.Limits.Exceeded"), std::string::npos)
        << run.Log();
}

TEST(Scanner, ARunKeepsTheEngineItStartedWithAndTheNextRunTakesTheReloadedOne) {
    ScanRun run;
    run.tree.Write("SIGS/first.ndb", "QM.First:0:*:" + HexOf("QM-FIRST-PATTERN") + "\n");
    const auto engine = EngineOf({run.tree.Path("SIGS").string()});
    run.settings.engine = engine.get();
    run.tree.Write("SYS/A.COM", "clean");
    run.tree.Write("SYS/B.COM", "head" + kMadeUpPattern + "tail");
    bool reloaded = false;
    run.settings.afterScan = [&](const std::string& dosPath) {
        if (dosPath != "SYS:\\A.COM" || reloaded) return;
        WriteMadeUpDatabases(run.tree, "SIGS");
        reloaded = engine->Reload();
    };
    EXPECT_EQ(run.Run(ScanJob()).virusesFound, 0);
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(run.Run(ScanJob()).virusesFound, 1);
}

TEST(Scanner, RemoveKeepsTheRestOfTheBytesAndTheMode) {
    ScanRun run;
    run.tree.Write("SYS/A.COM", "head" + kEicar + "tail");
    ::chmod(run.tree.Path("SYS/A.COM").c_str(), 0750);
    JobRecord job = ScanJob();
    job.SetAction(JobRecord::kRemoveVirus);
    ScanCounts counts = run.Run(job);
    EXPECT_EQ(run.tree.Read("SYS/A.COM"), "headtail");
    struct stat info {};
    ::stat(run.tree.Path("SYS/A.COM").c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0750u);
    EXPECT_EQ(counts.virusesFound, 1);
    EXPECT_EQ(counts.filesLeft, 0);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(run.tree.Path("SYS")), {}), 1);
}

TEST(Scanner, EraseRemovesTheFile) {
    ScanRun run;
    run.tree.Write("SYS/A.COM", kEicar);
    JobRecord job = ScanJob();
    job.SetAction(JobRecord::kEraseFile);
    ScanCounts counts = run.Run(job);
    EXPECT_FALSE(run.tree.Exists("SYS/A.COM"));
    EXPECT_EQ(counts.filesLeft, 0);
    EXPECT_NE(run.Log().find("- erased"), std::string::npos);
}

TEST(Scanner, MoveGivesClashesTheNextFreeNumberedExtension) {
    ScanRun run;
    run.tree.Write("SYS/QUARANT/A.COM", "old");
    run.tree.Write("SYS/QUARANT/A.000", "older");
    run.tree.Write("SYS/A.COM", kEicar);
    run.tree.Write("SYS/SUB/A.COM", kEicar);
    run.tree.Write("SYS/B.COM", kEicar);
    JobRecord job = ScanJob();
    job.SetAction(JobRecord::kMoveFile);
    job.SetMovePath("SYS:\\QUARANT");
    ScanCounts counts = run.Run(job);
    EXPECT_EQ(counts.virusesFound, 3);  // the quarantine's own files are not scanned again
    EXPECT_EQ(counts.filesLeft, 0);
    EXPECT_EQ(run.tree.Read("SYS/QUARANT/A.001"), kEicar);
    EXPECT_EQ(run.tree.Read("SYS/QUARANT/A.002"), kEicar);
    EXPECT_EQ(run.tree.Read("SYS/QUARANT/B.COM"), kEicar);
    EXPECT_EQ(run.tree.Read("SYS/QUARANT/A.COM"), "old");
    EXPECT_FALSE(run.tree.Exists("SYS/A.COM"));
    EXPECT_NE(run.Log().find("- moved to SYS:\\QUARANT\\A.001"), std::string::npos) << run.Log();
}

TEST(Scanner, MovePathIsCreatedWhenMissing) {
    ScanRun run;
    run.tree.Write("SYS/A.COM", kEicar);
    JobRecord job = ScanJob();
    job.SetAction(JobRecord::kMoveFile);
    job.SetMovePath("SYS:\\VIRUS\\HELD");
    const mode_t mask = ::umask(0);  // the directories are made 0700 whatever the umask allows
    run.Run(job);
    ::umask(mask);
    EXPECT_EQ(run.tree.Read("SYS/VIRUS/HELD/A.COM"), kEicar);
    // A file moved out of a directory only its owner may enter is no one else's to read there.
    for (const char* made : {"SYS/VIRUS", "SYS/VIRUS/HELD"}) {
        struct stat info {};
        ASSERT_EQ(::stat(run.tree.Path(made).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0700u) << made;
    }
}

TEST(Scanner, ScanOnlyLeavesEveryInfectedFile) {
    ScanRun run;
    run.tree.Write("SYS/A.COM", kEicar);
    run.tree.Write("SYS/B.EXE", kEicar);
    run.tree.Write("SYS/C.COM", "clean");
    ScanCounts counts = run.Run(ScanJob());
    EXPECT_EQ(counts.filesScanned, 3);
    EXPECT_EQ(counts.virusesFound, 2);
    EXPECT_EQ(counts.filesLeft, 2);
    EXPECT_EQ(run.tree.Read("SYS/A.COM"), kEicar);
}

TEST(Scanner, RefusesPathsThatLeaveTheVolume) {
    struct Case { const char* startPath; const char* movePath; };
    for (auto c : std::initializer_list<Case>{{"..\\", ""},
                                               {"OUT", ""},  // a symbolic link to outside
                                               {"\\", "SYS:\\..\\..\\X"},
                                               {"\\", "SYS:\\OUT\\Q"},
                                               {"\\", "/tmp"}}) {
        ScanRun run;
        run.tree.Write("OUTSIDE/X.COM", kEicar);
        run.tree.Write("SYS/A.COM", kEicar);
        std::filesystem::create_directory_symlink(run.tree.Path("OUTSIDE"), run.tree.Path("SYS/OUT"));
        JobRecord job = ScanJob();
        job.SetStartPath(c.startPath);
        if (*c.movePath) {
            job.SetAction(JobRecord::kMoveFile);
            job.SetMovePath(c.movePath);
        }
        bool ok = true;
        run.Run(job, &ok);
        EXPECT_FALSE(ok) << c.startPath << " " << c.movePath;
        EXPECT_NE(run.Log().find("refused"), std::string::npos) << run.Log();
        EXPECT_EQ(run.tree.Read("OUTSIDE/X.COM"), kEicar);
        EXPECT_EQ(run.tree.Read("SYS/A.COM"), kEicar);
    }
}

TEST(Scanner, NeverFollowsLinksWhileWalking) {
    ScanRun run;
    run.tree.Write("OUTSIDE/X.COM", kEicar);
    std::filesystem::create_directories(run.tree.Path("SYS"));
    std::filesystem::create_directory_symlink(run.tree.Path("OUTSIDE"), run.tree.Path("SYS/OUT"));
    std::filesystem::create_symlink(run.tree.Path("OUTSIDE/X.COM"), run.tree.Path("SYS/L.COM"));
    JobRecord job = ScanJob();
    job.SetAction(JobRecord::kEraseFile);
    EXPECT_EQ(run.Run(job).filesScanned, 0);
    EXPECT_TRUE(run.tree.Exists("OUTSIDE/X.COM"));
}

TEST(Scanner, RestoreAccessDatePutsTheAccessTimeBack) {
    for (std::uint8_t restore : {std::uint8_t{1}, std::uint8_t{0}}) {
        ScanRun run;
        run.tree.Write("SYS/A.COM", "clean program");
        const timespec old[2] = {{1000000, 0}, {2000000, 0}};
        ::utimensat(AT_FDCWD, run.tree.Path("SYS/A.COM").c_str(), old, 0);
        JobRecord job = ScanJob();
        job.SetRestoreAccessDate(restore);
        run.Run(job);
        struct stat info {};
        ::stat(run.tree.Path("SYS/A.COM").c_str(), &info);
        EXPECT_EQ(info.st_mtim.tv_sec, 2000000);
        // Reading moves the access time only where the mount allows it; restoring always
        // gives the saved one.
        if (restore) {
            EXPECT_EQ(info.st_atim.tv_sec, 1000000);
        }
    }
}

TEST(Scanner, WarnsOnCompressedFiles) {
    ScanRun run;
    run.tree.Write("SYS/A.COM", std::string("PK\3\4rest"));
    run.tree.Write("SYS/B.COM", std::string("\x1F\x8B", 2) + "rest");
    run.tree.Write("SYS/C.COM", "plain");
    JobRecord job = ScanJob();
    job.SetWarnCompressed(1);
    run.Run(job);
    EXPECT_NE(run.Log().find("A.COM  warning: compressed file (ZIP)\r\n"), std::string::npos) << run.Log();
    EXPECT_NE(run.Log().find("B.COM  warning: compressed file (gzip)\r\n"), std::string::npos);
    EXPECT_EQ(run.Log().find("C.COM"), std::string::npos);
}

TEST(Scanner, MarkThenCheckReportsChangedNewAndMissing) {
    ScanRun run;
    run.tree.Write("SYS/A.COM", "one");
    run.tree.Write("SYS/B.COM", "two");
    run.tree.Write("SYS/SUB/C.EXE", "three");
    JobRecord job = ScanJob();
    job.SetOperation(JobRecord::kMarkIntegrity);
    EXPECT_EQ(run.Run(job).filesScanned, 3);
    ASSERT_TRUE(run.tree.Exists("SYS/.QMINTEG"));
    ASSERT_TRUE(run.tree.Exists("SYS/SUB/.QMINTEG"));

    job.SetOperation(JobRecord::kCheckIntegrity);
    ScanCounts unchanged = run.Run(job);
    EXPECT_EQ(unchanged.virusesFound, 0);

    run.tree.Write("SYS/A.COM", "One");  // same size, other bytes
    std::filesystem::remove(run.tree.Path("SYS/B.COM"));
    run.tree.Write("SYS/SUB/D.EXE", "new");
    ScanCounts counts = run.Run(job);
    EXPECT_EQ(counts.virusesFound, 1);
    const std::string log = run.Log();
    EXPECT_NE(log.find("SYS:\\A.COM  changed since marked"), std::string::npos) << log;
    EXPECT_NE(log.find("SYS:\\B.COM  missing since marked"), std::string::npos);
    EXPECT_NE(log.find("SYS:\\SUB\\D.EXE  new since marked"), std::string::npos);
    EXPECT_EQ(log.find(".QMINTEG"), std::string::npos);

    job.SetOperation(JobRecord::kDeleteIntegrity);
    run.Run(job);
    EXPECT_FALSE(run.tree.Exists("SYS/.QMINTEG"));
    EXPECT_FALSE(run.tree.Exists("SYS/SUB/.QMINTEG"));
}

TEST(IntegrityData, FormatReadsBackAndRefusesDamage) {
    IntegrityEntry e{"odd name%.com", 42, 1700000000, 123, Sha256::Of("x")};
    auto back = IntegrityData::Parse(IntegrityData::Format({e}));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 1u);
    EXPECT_EQ((*back)[0], e);
    std::string text = IntegrityData::Format({e});
    EXPECT_FALSE(IntegrityData::Parse(text.substr(0, text.size() - 5)));
    EXPECT_FALSE(IntegrityData::Parse("OTHER 1\n"));
    // A name that is no entry of the directory would send the check's question for a
    // missing file elsewhere, even out of the volume: the file counts as damaged.
    for (const char* name : {"../../OUTSIDE", "SUB/X.COM", ".", ".."}) {
        IntegrityEntry bad = e;
        bad.name = name;
        EXPECT_FALSE(IntegrityData::Parse(IntegrityData::Format({bad}))) << name;
    }
}

TEST(Scanner, StopsBeforeTheNextFile) {
    ScanRun run;
    run.tree.Write("SYS/A.COM", kEicar);
    run.stop = true;
    bool ok = true;
    EXPECT_EQ(run.Run(ScanJob(), &ok).filesScanned, 0);
    EXPECT_FALSE(ok);
}


TEST(Scanner, AFileChangedBetweenItsScanAndTheActionIsLeftInPlace) {
    // Between the scan and the action the name gets a clean replacement (an editor saving
    // by rename) or the scanned file grows in place: neither is removed, erased or moved.
    struct Case { std::uint8_t action; bool replaced; };
    for (auto c : std::initializer_list<Case>{{JobRecord::kRemoveVirus, true},
                                               {JobRecord::kEraseFile, true},
                                               {JobRecord::kMoveFile, true},
                                               {JobRecord::kScanOnly, true},
                                               {JobRecord::kRemoveVirus, false},
                                               {JobRecord::kEraseFile, false},
                                               {JobRecord::kMoveFile, false}}) {
        ScanRun run;
        run.tree.Write("SYS/A.COM", "head" + kEicar);
        const std::string replacement = "a clean program of more than sixty-eight bytes, saved while it was scanned";
        run.settings.afterScan = [&](const std::string& dosPath) {
            ASSERT_EQ(dosPath, "SYS:\\A.COM");
            if (c.replaced) {
                run.tree.Write("SYS/A.NEW", replacement);
                const timespec times[2] = {{5000000, 0}, {6000000, 0}};
                ::utimensat(AT_FDCWD, run.tree.Path("SYS/A.NEW").c_str(), times, 0);
                std::filesystem::rename(run.tree.Path("SYS/A.NEW"), run.tree.Path("SYS/A.COM"));
            } else {
                std::ofstream(run.tree.Path("SYS/A.COM"), std::ios::app) << "more";
            }
        };
        JobRecord job = ScanJob();
        job.SetAction(c.action);
        job.SetMovePath("SYS:\\QUARANT");
        job.SetRestoreAccessDate(1);
        const ScanCounts counts = run.Run(job);
        const std::string what = std::to_string(c.action) + (c.replaced ? " replaced" : " grown");
        if (c.replaced) {
            // The access date is put back on the file that was read, not on the name.
            struct stat info {};
            ::stat(run.tree.Path("SYS/A.COM").c_str(), &info);
            EXPECT_EQ(info.st_atim.tv_sec, 5000000) << what;
        }
        EXPECT_EQ(run.tree.Read("SYS/A.COM"), c.replaced ? replacement : "head" + kEicar + "more") << what;
        EXPECT_EQ(counts.virusesFound, 1) << what;
        EXPECT_EQ(counts.filesLeft, 1) << what;
        EXPECT_FALSE(run.tree.Exists("SYS/QUARANT/A.COM")) << what;
        if (c.action != JobRecord::kScanOnly) {
            EXPECT_NE(run.Log().find("SYS:\\A.COM  infected with EICAR-Test-File.UNOFFICIAL - changed during the scan, left in place\r\n"),
                      std::string::npos)
                << what << ": " << run.Log();
        }
    }
}

TEST(Scanner, RemovingTheStringKeepsTheHolesOfASparseFile) {
    ScanRun run;
    const off_t size = off_t{256} << 20;
    std::filesystem::create_directories(run.tree.Path("SYS"));
    {
        UniqueFd fd(::open(run.tree.Path("SYS/SPARSE.COM").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
        const std::string head = "head" + kEicar;
        ASSERT_EQ(::pwrite(fd.Get(), head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
        ASSERT_EQ(::pwrite(fd.Get(), "tail", 4, size - 4), 4);
    }
    JobRecord job = ScanJob();
    job.SetAction(JobRecord::kRemoveVirus);
    job.SetQuickScan(1);  // the file is over the engine's 100 MB limit: judged by its ends
    const ScanCounts counts = run.Run(job);
    EXPECT_EQ(counts.filesLeft, 0) << run.Log();
    struct stat info {};
    ASSERT_EQ(::stat(run.tree.Path("SYS/SPARSE.COM").c_str(), &info), 0);
    EXPECT_EQ(info.st_size, size - static_cast<off_t>(kEicar.size()));
    EXPECT_LT(info.st_blocks * 512, 1 << 20);  // the 256 MB hole is still a hole
    UniqueFd fd(::open(run.tree.Path("SYS/SPARSE.COM").c_str(), O_RDONLY));
    char bytes[8] = {};
    ASSERT_EQ(::pread(fd.Get(), bytes, 8, 0), 8);
    EXPECT_EQ(std::string(bytes, 8), std::string("head") + std::string(4, '\0'));
    ASSERT_EQ(::pread(fd.Get(), bytes, 4, info.st_size - 4), 4);
    EXPECT_EQ(std::string(bytes, 4), "tail");
}

TEST(Scanner, RemovingTheStringLeavesTheFileWhenTheVolumeLacksRoomForTheCopy) {
    ScanRun run;
    run.tree.Write("SYS/A.COM", "head" + kEicar + std::string(8192, 'x'));
    run.settings.actions.spaceAvailable = [](int) { return std::uint64_t{4096}; };
    JobRecord job = ScanJob();
    job.SetAction(JobRecord::kRemoveVirus);
    const ScanCounts counts = run.Run(job);
    EXPECT_EQ(counts.filesLeft, 1);
    EXPECT_EQ(run.tree.Read("SYS/A.COM"), "head" + kEicar + std::string(8192, 'x'));
    EXPECT_NE(run.Log().find("SYS:\\A.COM  infected with EICAR-Test-File.UNOFFICIAL - can't be removed: not enough space"),
              std::string::npos)
        << run.Log();
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(run.tree.Path("SYS")), {}), 1);
}

TEST(Scanner, FifosAndSocketsAreSkippedAndLoggedNeverRead) {
    for (std::uint8_t operation : {JobRecord::kScanPrograms, JobRecord::kMarkIntegrity, JobRecord::kCheckIntegrity}) {
        ScanRun run;
        run.tree.Write("SYS/A.COM", kEicar);
        ASSERT_EQ(::mkfifo(run.tree.Path("SYS/PIPE.COM").c_str(), 0644), 0);
        ASSERT_EQ(::mkfifo(run.tree.Path("SYS/.QMINTEG").c_str(), 0644), 0);
        UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string socketPath = run.tree.Path("SYS/SOCKET.COM").string();
        ASSERT_LT(socketPath.size(), sizeof address.sun_path);
        std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size());
        ASSERT_EQ(::bind(socket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // FIFOs under the names of the integrity data and of its temporary file.
        ASSERT_EQ(::mkfifo(run.tree.Path("SYS/.QMINTEG.TMP").c_str(), 0644), 0);
        JobRecord job = ScanJob();
        job.SetOperation(operation);
        const ScanCounts counts = run.Run(job);
        if (operation == JobRecord::kCheckIntegrity) {
            EXPECT_NE(run.Log().find("SYS:\\  no integrity data"), std::string::npos) << run.Log();
            continue;
        }
        EXPECT_EQ(counts.filesScanned, 1) << int{operation};
        EXPECT_NE(run.Log().find("SYS:\\PIPE.COM  skipped: not a regular file\r\n"), std::string::npos)
            << int{operation} << ": " << run.Log();
        EXPECT_NE(run.Log().find("SYS:\\SOCKET.COM  skipped: not a regular file\r\n"), std::string::npos);
        if (operation == JobRecord::kMarkIntegrity) {
            EXPECT_NE(run.Log().find("SYS:\\  integrity data can't be written: not a regular file"), std::string::npos);
        }
    }
}

TEST(Scanner, ATreeDeeperThan128LevelsIsNotEnteredBelowAndFewDirectoriesAreOpen) {
    ScanRun run;
    std::string path = "SYS";
    for (int level = 1; level <= 140; ++level) {
        path += "/D";
        if (level == 128) run.tree.Write(path + "/AT128.COM", kEicar);
        if (level == 129) run.tree.Write(path + "/AT129.COM", kEicar);
    }
    std::filesystem::create_directories(run.tree.Path(path));
    const int before = OpenDescriptors();
    int during = 0;
    run.settings.afterScan = [&](const std::string&) { during = OpenDescriptors(); };
    bool ok = false;
    const ScanCounts counts = run.Run(ScanJob(), &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(counts.filesScanned, 1);
    EXPECT_LE(during - before, 24);  // not one for each of the 128 levels
    EXPECT_NE(run.Log().find("Directory deeper than 128 levels not entered: SYS:\\D\\D"), std::string::npos)
        << run.Log();
    EXPECT_EQ(run.Log().find("moved during the scan"), std::string::npos);  // found its way back up
}

TEST(Scanner, OnScanningThreadsEveryFileIsCountedAndEveryLineIsWhole) {
    ScanThreads threads(4, nullptr);
    ScanRun run;
    run.settings.threads = &threads;
    for (int i = 0; i < 300; ++i) {
        const std::string dir = "SYS/D" + std::to_string(i % 7) + "/";
        run.tree.Write(dir + "F" + std::to_string(i) + ".COM", i % 3 == 0 ? "head" + kEicar + "tail" : "clean");
    }
    JobRecord job = ScanJob();
    job.SetAction(JobRecord::kRemoveVirus);
    ScanCounts counts = run.Run(job);
    EXPECT_EQ(counts.filesScanned, 300);
    EXPECT_EQ(counts.virusesFound, 100);
    EXPECT_EQ(counts.filesLeft, 0);
    std::istringstream lines(run.Log());
    int removed = 0;
    for (std::string line; std::getline(lines, line);) {
        EXPECT_TRUE(std::regex_match(line, std::regex(R"(SYS:\\D\d\\F\d+\.COM  infected with EICAR-Test-File.UNOFFICIAL - removed\r)")))
            << line;
        ++removed;
    }
    EXPECT_EQ(removed, 100);
    EXPECT_EQ(run.tree.Read("SYS/D0/F0.COM"), "headtail");

    job.SetOperation(JobRecord::kMarkIntegrity);
    EXPECT_EQ(run.Run(job).filesScanned, 300);
    run.tree.Write("SYS/D3/F3.COM", "changed");
    job.SetOperation(JobRecord::kCheckIntegrity);
    counts = run.Run(job);
    EXPECT_EQ(counts.filesScanned, 300);
    EXPECT_EQ(counts.virusesFound, 1);
}

TEST(Scanner, RemoveLeavesAnArchiveThatHoldsTheTestFileWhole) {
    // The members of a tar and of a stored zip stand in it as they are, so the test string
    // matches in the archive's own bytes too; cut out, it would take the other members with it.
    const qm::testing::TempDir made;
    const std::vector<std::pair<std::string, std::string>> members{{"README.TXT", "Games.\r\n"}, {"EICAR.COM", kEicar}};
    for (const std::string& archive : {Zip(made, members, true), Tar(made, members)}) {
        ASSERT_NE(archive.find(kEicar), std::string::npos) << "a member stands in the archive as it is";
        ScanRun run;
        run.tree.Write("SYS/GAMES.COM", archive);
        run.tree.Write("SYS/TEST.COM", "head" + kEicar + "tail");
        JobRecord job = ScanJob();
        job.SetAction(JobRecord::kRemoveVirus);
        const ScanCounts counts = run.Run(job);
        EXPECT_TRUE(run.tree.Read("SYS/GAMES.COM") == archive) << "the archive was changed";
        EXPECT_EQ(run.tree.Read("SYS/TEST.COM"), "headtail");
        EXPECT_EQ(counts.virusesFound, 2);
        EXPECT_EQ(counts.filesLeft, 1);
        EXPECT_NE(run.Log().find("SYS:\\GAMES.COM  infected with " + kEicarName +
                                 " - not removed (only the test string can be taken out of a file), left in place\r\n"),
                  std::string::npos)
            << run.Log();
    }
}

// The bytes of a POSIX access ACL as the kernel keeps it in system.posix_acl_access: the
// owner rw-, user 4242 r--, the owning group r--, the mask r--, others nothing.
std::string AccessAcl() {
    std::string bytes;
    const auto put = [&](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    put(2, 4);  // the version
    const std::uint32_t none = 0xFFFFFFFF;
    for (const auto& [tag, permissions, id] : std::initializer_list<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>>{
             {0x01, 6, none}, {0x02, 4, 4242}, {0x04, 4, none}, {0x10, 4, none}, {0x20, 0, none}}) {
        put(tag, 2);
        put(permissions, 2);
        put(id, 4);
    }
    return bytes;
}

std::string Attribute(const std::filesystem::path& path, const char* name) {
    char value[256];
    const ssize_t n = ::getxattr(path.c_str(), name, value, sizeof value);
    return n < 0 ? std::string() : std::string(value, static_cast<std::size_t>(n));
}

TEST(Scanner, RemoveKeepsOwnerModeAclAndAttributesOrLeavesTheFileAsItWas) {
    const std::string infected = "head" + kEicar + "tail";
    {
        ScanRun run;
        run.tree.Write("SYS/A.COM", infected);
        const auto path = run.tree.Path("SYS/A.COM");
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(path.c_str(), 4242, 4243), 0);  // a user's file
        }
        ::chmod(path.c_str(), 0640);
        const std::string acl = AccessAcl();
        // Where the file system keeps neither, the owner and the mode are still checked.
        const bool attributes = ::setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0 &&
                                ::setxattr(path.c_str(), "user.qm.note", "kept", 4, 0) == 0;
        struct stat before {};
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        JobRecord job = ScanJob();
        job.SetAction(JobRecord::kRemoveVirus);
        EXPECT_EQ(run.Run(job).filesLeft, 0) << run.Log();
        EXPECT_EQ(run.tree.Read("SYS/A.COM"), "headtail");
        struct stat after {};
        ASSERT_EQ(::stat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
        if (attributes) {
            EXPECT_EQ(Attribute(path, "system.posix_acl_access"), acl);
            EXPECT_EQ(Attribute(path, "user.qm.note"), "kept");
        }
    }
    {
        // A server without the right to give the copy the file's owner (the packaged unit has
        // no CAP_CHOWN) leaves the file as it is.
        ScanRun run;
        run.tree.Write("SYS/A.COM", infected);
        run.settings.actions.changeOwner = [](int, uid_t, gid_t) {
            errno = EPERM;
            return -1;
        };
        JobRecord job = ScanJob();
        job.SetAction(JobRecord::kRemoveVirus);
        EXPECT_EQ(run.Run(job).filesLeft, 1);
        EXPECT_EQ(run.tree.Read("SYS/A.COM"), infected);
        EXPECT_NE(run.Log().find("SYS:\\A.COM  infected with " + kEicarName +
                                 " - can't be removed: the cleaned copy can't keep the file's owner (Operation not permitted)\r\n"),
                  std::string::npos)
            << run.Log();
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(run.tree.Path("SYS")), {}), 1);
    }
}

TEST(Scanner, ADirectoryMovedOutOfTheVolumeDuringTheWalkIsNotActedOnThere) {
    // While the walk is in SYS\A, A goes outside the volume and a link takes its place.
    ScanRun run;
    for (const char* file : {"SYS/A/1.COM", "SYS/A/2.COM", "SYS/A/SUB/3.COM"}) run.tree.Write(file, kEicar);
    run.settings.afterScan = [&](const std::string& dosPath) {
        if (dosPath != "SYS:\\A\\1.COM") return;
        std::filesystem::rename(run.tree.Path("SYS/A"), run.tree.Path("OUTSIDE"));
        std::filesystem::create_directory_symlink(run.tree.Path("OUTSIDE"), run.tree.Path("SYS/A"));
    };
    JobRecord job = ScanJob();
    job.SetAction(JobRecord::kEraseFile);
    run.Run(job);
    for (const char* file : {"OUTSIDE/1.COM", "OUTSIDE/2.COM", "OUTSIDE/SUB/3.COM"})
        EXPECT_EQ(run.tree.Read(file), kEicar) << file << "\n" << run.Log();
    const std::string log = run.Log();
    EXPECT_NE(log.find("SYS:\\A\\1.COM  infected with " + kEicarName +
                       " - its directory was moved out of the volume during the scan, left in place\r\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("SYS:\\A\\SUB  moved out of the volume during the scan: not scanned\r\n"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("erased"), std::string::npos) << log;
    EXPECT_EQ(log.find("3.COM"), std::string::npos) << log;
}

// Sets or clears a directory's append-only flag; false where this user or file system can't.
bool SetAppendOnly(const std::filesystem::path& dir, bool on) {
    const UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY));
    int flags = 0;
    if (!fd.Valid() || ::ioctl(fd.Get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
    flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
    return ::ioctl(fd.Get(), FS_IOC_SETFLAGS, &flags) == 0;
}

TEST(Scanner, RemoveInAnAppendOnlyDirectoryLeavesNothingBehind) {
    ScanRun run;
    run.tree.Write("SYS/LOGS/A.COM", "head" + kEicar + "tail");
    const auto dir = run.tree.Path("SYS/LOGS");
    if (!SetAppendOnly(dir, true)) GTEST_SKIP() << "an append-only directory needs CAP_LINUX_IMMUTABLE and ext4 or the like";
    struct Cleared {
        std::filesystem::path dir;
        ~Cleared() { SetAppendOnly(dir, false); }
    } cleared{dir};
    JobRecord job = ScanJob();
    job.SetAction(JobRecord::kRemoveVirus);
    for (int runs = 0; runs < 2; ++runs) EXPECT_EQ(run.Run(job).filesLeft, 1);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1) << run.Log();
    EXPECT_EQ(run.tree.Read("SYS/LOGS/A.COM"), "head" + kEicar + "tail");
    EXPECT_NE(run.Log().find("SYS:\\LOGS\\A.COM  infected with " + kEicarName +
                             " - can't be removed: its directory is append-only\r\n"),
              std::string::npos)
        << run.Log();
}

}  // namespace
}  // namespace qm::server
