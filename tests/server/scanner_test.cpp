/*
 * Runs the scanner over small temporary volumes and checks what it counts, what it logs and what
 * stays on disk. Most tests write files under SYS/ in a ScanRun's tree, shape a JobRecord that
 * comes from ScanJob, call Run, then compare the ScanCounts, the log text and the files. Two tests
 * call Scanner::FindTestString on an open descriptor instead, as they need just the string search.
 * The engine, the threads and the afterScan hook must be in run.settings before Run, because Run
 * hands the settings to a new Scanner. The hook lets a test act in the middle of a walk.
 */
#include "server/scan/scanner.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "scanrun.h"
#include "support/testsignatures.h"
#include "volumefixture.h"

namespace qm::server {
namespace {

using qm::testing::EngineOf;
using qm::testing::Zip;
using testing::kEicar;
using testing::kEicarName;
using testing::ScanJob;
using testing::ScanRun;
using testing::TempTree;

// Counts the entries of /proc/self/fd, so it works where Linux's /proc is mounted. The count
// includes the descriptor that the iteration itself holds open, so use the difference between two
// calls, where that one cancels out.
int OpenDescriptors() {
    return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

TEST(Scanner, FindsTheTestStringAcrossChunkBoundaries) {
    TempTree tree;
    // Measured from multiples of kChunkBytes, the 68-byte test string starts at the very
    // beginning, is split 30 to 38, is split 67 to 1 so that just its last byte lies in the next
    // chunk, and starts one byte into the fourth chunk.
    for (std::size_t at : {std::size_t{0}, Scanner::kChunkBytes - 30, Scanner::kChunkBytes - 67,
                           3 * Scanner::kChunkBytes + 1}) {
        std::string content(at, 'x');
        content += kEicar + std::string(100, 'y');
        tree.Write("F", content);
        UniqueFd fd(::open(tree.Path("F").c_str(), O_RDONLY));
        // The last argument asks for a quick search; false covers the whole file. The result holds
        // offsets from the start of the file, and a size of exactly 1 also shows that a string on
        // a boundary isn't reported twice.
        auto found = Scanner::FindTestString(fd.Get(), content.size(), false);
        ASSERT_EQ(found.size(), 1u) << at;
        EXPECT_EQ(found[0], at);
    }
}

TEST(Scanner, QuickScanReadsOnlyTheEnds) {
    TempTree tree;
    // With four times kQuickBytes, a string at twice kQuickBytes lies outside both the first and
    // the last kQuickBytes, the parts that a quick search reads.
    const std::uint64_t size = 4 * Scanner::kQuickBytes;
    std::string middle(size, 'x'), tail(size, 'x');
    // Each replace overwrites as many bytes as it inserts, so both files keep the length passed to
    // FindTestString as size.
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
    // Mode 1 makes a list the things to scan and mode 0 the things to leave out, for directories
    // and files alike. Leaving out USERS with file mode 1 gives 1, A.COM, because D.OVL doesn't
    // match the file masks. With file mode 0 over all directories the masks are turned round:
    // D.OVL is the one infected file scanned, and E.TXT adds nothing because it is clean.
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
        // The modes are 8-bit integers, which a stream prints as characters; int{} makes them
        // readable numbers.
        EXPECT_EQ(run.Run(job).virusesFound, c.want) << int{c.dirMode} << " " << c.dir << " " << int{c.fileMode};
    }
}

TEST(Scanner, StartPathLimitsTheWalkAndLogsWithDosPaths) {
    ScanRun run;
    // The directories are in lower case on disk while the job names them in upper case, so the
    // start path has to be matched without regard to case. The log line then shows the path in
    // upper case.
    run.tree.Write("SYS/users/bob/EICAR.COM", kEicar);
    run.tree.Write("SYS/OTHER.COM", kEicar);
    JobRecord job = ScanJob();
    job.SetStartPath("USERS\\BOB");
    ScanCounts counts = run.Run(job);
    // OTHER.COM is infected too, but it lies above the start path and must not be counted.
    EXPECT_EQ(counts.filesScanned, 1);
    EXPECT_NE(run.Log().find("SYS:\\USERS\\BOB\\EICAR.COM  infected with EICAR-Test-File.UNOFFICIAL - left in place\r\n"),
              std::string::npos)
        << run.Log();
}

// A made-up pattern, a made-up file and their database lines (.ndb: the pattern anywhere;
// .hdb: the file's hash and size).
const std::string kMadeUpPattern = "QM-MADE-UP-PATTERN-0042";
const std::string kMadeUpFile = "A made-up program that only this test knows.\r\n";

// Writes two digits for each byte, the high half first: "QM" becomes "514d". The loop variable is
// unsigned because a plain char from 0x80 up could be negative and would index before the start of
// digits.
std::string HexOf(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) hex.append({digits[c >> 4], digits[c & 15]});
    return hex;
}

// Derives both lines from the constants, so the signatures follow when a constant changes. The
// names are written without the .UNOFFICIAL ending that the log lines show after them.
void WriteMadeUpDatabases(const TempTree& tree, const std::string& dir) {
    tree.Write(dir + "/made-up.ndb", "QM.MadeUp.Pattern:0:*:" + HexOf(kMadeUpPattern) + "\n");
    tree.Write(dir + "/made-up.hdb", Sha256::Hex(Sha256::Of(kMadeUpFile)) + ":" + std::to_string(kMadeUpFile.size()) +
                                         ":QM.MadeUp.File\n");
}

TEST(Scanner, FindsAreLoggedAsTheEngineNamesThemAndOnlyTheTestStringCanBeRemoved) {
    // For kRemoveVirus doneOrLeft is null, which is fine as long as both uses below pick the other
    // branch when remove is true; building a string from it would be undefined behaviour.
    struct Case { std::uint8_t action; const char* doneOrLeft; };
    const std::string notRemoved = " - not removed (only the test string can be taken out of a file), left in place";
    for (auto c : std::initializer_list<Case>{{JobRecord::kRemoveVirus, nullptr}, {JobRecord::kEraseFile, " - erased"}}) {
        ScanRun run;
        // The databases must be on disk before EngineOf loads the directory.
        WriteMadeUpDatabases(run.tree, "SIGS");
        const auto engine = EngineOf({run.tree.Path("SIGS").string(), ScanEngineSettings::TestSignatureFile()});
        // The setting is a plain pointer that doesn't own the engine, so the local engine has to
        // live until Run has returned.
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
        // The archive counts as one file, whatever it holds, so the five files under SYS give 5.
        // All but CLEAN.COM are infected, which gives 4.
        EXPECT_EQ(counts.filesScanned, 5);
        EXPECT_EQ(counts.virusesFound, 4);
        // Removal works on TEST.COM alone, so PATTERN.COM, MADEUP.EXE and GAMES.ZIP are left: 3.
        // Erasing deals with all four and leaves 0.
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
            // The test string is cut out and the bytes around it are joined, not overwritten in
            // place. The files that can't be treated must keep their exact contents.
            EXPECT_EQ(run.tree.Read("SYS/TEST.COM"), "headtail");
            EXPECT_EQ(run.tree.Read("SYS/MADEUP.EXE"), kMadeUpFile);
            EXPECT_EQ(run.tree.Read("SYS/GAMES.ZIP"), games);
        }
    }
}

TEST(Scanner, QuickScanJudgesALargeFileByItsEndsOnly) {
    const std::uint64_t size = 4 * Scanner::kQuickBytes;
    struct Case { std::uint64_t at; bool quick; bool found; };
    // The third case puts the string across the end of the first kQuickBytes: 34 of its 68 bytes
    // are inside and 34 outside, so a quick scan never sees it whole. The last two lie fully
    // within the tail and the head and must be found. The second repeats the first position with a
    // full scan, to show that the string is there to be found.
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
    // The file below has 68 + 2000 = 2068 bytes, so it is over the limit.
    limits.maxFileSize = 1000;
    const auto engine = EngineOf({qm::testing::TestSignatures()}, limits);
    run.settings.engine = engine.get();
    run.tree.Write("SYS/BIG.COM", kEicar + std::string(2000, 'x'));
    const ScanCounts counts = run.Run(ScanJob());
    EXPECT_EQ(counts.filesScanned, 1);
    // The test string stands at the very start of the file, yet exceeding the limit is neither a
    // find nor a file left infected. The log line is the one sign that the result is incomplete.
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
    // Once A.COM has been scanned, the hook adds the made-up databases and reloads the engine
    // while the run is still going. The reloaded flag keeps a later call from reloading again, the
    // second run's included.
    run.settings.afterScan = [&](const std::string& dosPath) {
        if (dosPath != "SYS:\\A.COM" || reloaded) return;
        WriteMadeUpDatabases(run.tree, "SIGS");
        reloaded = engine->Reload();
    };
    // B.COM holds the made-up pattern, but this run goes on with the signatures it started with.
    // The second run uses the same engine pointer and finds it, so no setting has to change after
    // a reload.
    EXPECT_EQ(run.Run(ScanJob()).virusesFound, 0);
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(run.Run(ScanJob()).virusesFound, 1);
}

TEST(Scanner, RefusesPathsThatLeaveTheVolume) {
    struct Case { const char* startPath; const char* movePath; };
    // The first two cases test the start path and leave the job's action alone. The others start
    // at the root, which is valid, so that a refusal can come from the move path only: one climbs
    // with "..", one passes through the link, and one names no volume.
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
        // Starts as true so that the check below proves that Run reported failure.
        bool ok = true;
        run.Run(job, &ok);
        EXPECT_FALSE(ok) << c.startPath << " " << c.movePath;
        EXPECT_NE(run.Log().find("refused"), std::string::npos) << run.Log();
        EXPECT_EQ(run.tree.Read("OUTSIDE/X.COM"), kEicar);
        // A.COM lies inside the volume and is infected, so finding it untouched in the move cases
        // shows that the whole job is refused, not just single files.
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
    // Erasing makes a followed link visible: it would delete X.COM outside the volume. SYS holds
    // nothing but the two links, so the count must be 0.
    job.SetAction(JobRecord::kEraseFile);
    EXPECT_EQ(run.Run(job).filesScanned, 0);
    EXPECT_TRUE(run.tree.Exists("OUTSIDE/X.COM"));
}

TEST(Scanner, RestoreAccessDatePutsTheAccessTimeBack) {
    for (std::uint8_t restore : {std::uint8_t{1}, std::uint8_t{0}}) {
        ScanRun run;
        run.tree.Write("SYS/A.COM", "clean program");
        // The first entry is the access time and the second the modification time. The access time
        // is the older one on purpose: a mount with relatime moves it on reading when it isn't
        // later than the modification time, so there is a change to undo.
        const timespec old[2] = {{1000000, 0}, {2000000, 0}};
        ::utimensat(AT_FDCWD, run.tree.Path("SYS/A.COM").c_str(), old, 0);
        JobRecord job = ScanJob();
        job.SetRestoreAccessDate(restore);
        run.Run(job);
        struct stat info {};
        ::stat(run.tree.Path("SYS/A.COM").c_str(), &info);
        // Must hold with and without restoring: putting the access time back must not disturb the
        // modification time.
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
    // The files are told apart by their first bytes, since all three have the same extension.
    // C.COM has no such bytes and must not appear in the log at all.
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

TEST(Scanner, StopsBeforeTheNextFile) {
    ScanRun run;
    run.tree.Write("SYS/A.COM", kEicar);
    // Set before the run begins, so not even the first file is scanned. A stopped run returns
    // false although nothing went wrong.
    run.stop = true;
    bool ok = true;
    EXPECT_EQ(run.Run(ScanJob(), &ok).filesScanned, 0);
    EXPECT_FALSE(ok);
}


TEST(Scanner, FifosAndSocketsAreSkippedAndLoggedNeverRead) {
    // Opening a FIFO for reading normally blocks until a writer comes, so a scanner that opened
    // one of these would hang the test instead of failing a check. Marking and checking also meet
    // a FIFO under the name of their own data file.
    for (std::uint8_t operation : {JobRecord::kScanPrograms, JobRecord::kMarkIntegrity, JobRecord::kCheckIntegrity}) {
        ScanRun run;
        run.tree.Write("SYS/A.COM", kEicar);
        ASSERT_EQ(::mkfifo(run.tree.Path("SYS/PIPE.COM").c_str(), 0644), 0);
        ASSERT_EQ(::mkfifo(run.tree.Path("SYS/.QMINTEG").c_str(), 0644), 0);
        UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string socketPath = run.tree.Path("SYS/SOCKET.COM").string();
        // The path must be shorter than sun_path: memcpy below copies no terminating zero, and the
        // one that ends the path comes from the zeroed address.
        ASSERT_LT(socketPath.size(), sizeof address.sun_path);
        std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size());
        // Binding creates the socket's entry in SYS; the descriptor is used for nothing else.
        ASSERT_EQ(::bind(socket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // FIFOs under the names of the integrity data and of its temporary file.
        ASSERT_EQ(::mkfifo(run.tree.Path("SYS/.QMINTEG.TMP").c_str(), 0644), 0);
        JobRecord job = ScanJob();
        job.SetOperation(operation);
        const ScanCounts counts = run.Run(job);
        // With a FIFO in place of the data file, checking reports the data as absent. The counts
        // and skip lines below are tested for the other two operations only.
        if (operation == JobRecord::kCheckIntegrity) {
            EXPECT_NE(run.Log().find("SYS:\\  no integrity data"), std::string::npos) << run.Log();
            continue;
        }
        // A.COM alone counts; skipped entries are logged but not added to filesScanned.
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
    // Levels are counted below SYS, so the first D is level 1. AT128.COM sits in the deepest
    // directory that is still entered and AT129.COM one below, which is why a single file is
    // scanned.
    for (int level = 1; level <= 140; ++level) {
        path += "/D";
        if (level == 128) run.tree.Write(path + "/AT128.COM", kEicar);
        if (level == 129) run.tree.Write(path + "/AT129.COM", kEicar);
    }
    std::filesystem::create_directories(run.tree.Path(path));
    const int before = OpenDescriptors();
    int during = 0;
    // The hook runs for AT128.COM, when the walk is at its deepest, so during catches the
    // descriptors held at that moment.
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
    // Declared before run, so it is destroyed after it and the pointer in the settings stays valid
    // for as long as run exists.
    ScanThreads threads(4, nullptr);
    ScanRun run;
    run.settings.threads = &threads;
    for (int i = 0; i < 300; ++i) {
        const std::string dir = "SYS/D" + std::to_string(i % 7) + "/";
        // Every third number from 0 to 297 gets the test string, which makes 100 infected files of
        // 300, spread over seven directories.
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
        // regex_match needs the whole line to fit, so two threads mixing their output would fail
        // here. getline takes off the \n but leaves the \r, which the pattern therefore includes.
        EXPECT_TRUE(std::regex_match(line, std::regex(R"(SYS:\\D\d\\F\d+\.COM  infected with EICAR-Test-File.UNOFFICIAL - removed\r)")))
            << line;
        ++removed;
    }
    EXPECT_EQ(removed, 100);
    EXPECT_EQ(run.tree.Read("SYS/D0/F0.COM"), "headtail");

    job.SetOperation(JobRecord::kMarkIntegrity);
    EXPECT_EQ(run.Run(job).filesScanned, 300);
    // File 3 belongs in D3, as 3 % 7 is 3. Its new contents differ from what was marked, and the
    // check counts that one changed file in virusesFound.
    run.tree.Write("SYS/D3/F3.COM", "changed");
    job.SetOperation(JobRecord::kCheckIntegrity);
    counts = run.Run(job);
    EXPECT_EQ(counts.filesScanned, 300);
    EXPECT_EQ(counts.virusesFound, 1);
}

TEST(Scanner, ADirectoryMovedOutOfTheVolumeDuringTheWalkIsNotActedOnThere) {
    // While the walk is in SYS\A, A goes outside the volume and a link takes its place.
    ScanRun run;
    // The files must be met with 1.COM first: if 2.COM came earlier, it would be erased before the
    // move and the checks below would fail.
    for (const char* file : {"SYS/A/1.COM", "SYS/A/2.COM", "SYS/A/SUB/3.COM"}) run.tree.Write(file, kEicar);
    run.settings.afterScan = [&](const std::string& dosPath) {
        if (dosPath != "SYS:\\A\\1.COM") return;
        // The rename comes first because it frees the name A for the link. From then on SYS/A
        // leads to the same files by way of the link, so looking the path up again would reach
        // files outside the volume.
        std::filesystem::rename(run.tree.Path("SYS/A"), run.tree.Path("OUTSIDE"));
        std::filesystem::create_directory_symlink(run.tree.Path("OUTSIDE"), run.tree.Path("SYS/A"));
    };
    JobRecord job = ScanJob();
    job.SetAction(JobRecord::kEraseFile);
    run.Run(job);
    // The files must survive both ways of reaching them: through the directory the walk already
    // had open and through the new link.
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
    // SUB is reported but not entered, so the file in it must leave no trace in the log.
    EXPECT_EQ(log.find("3.COM"), std::string::npos) << log;
}

}  // namespace
}  // namespace qm::server
