// The NLM's work in the qmserver program itself: a run cut short by a kill and its
// leftovers, a stop in the middle of a scan, FIFOs, links and files that are not its own
// where it reads and writes, and the control characters of what it logs.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "nlmsite.h"
#include "support/childprocess.h"
#include "support/testkeys.h"
#include "wire/ncplite.h"

namespace qm {
namespace {

using server::testing::kEicar;
using server::testing::UtcNow;
using qm::testing::ChildEnvironment;
using qm::testing::ChildEnd;
using qm::testing::QmServerChild;
using qm::testing::RunningServer;
using qm::testing::Workstation;
using server::testing::Console;
using server::testing::ConsoleLogPath;
using server::testing::kMonitoringLog;
using server::testing::kStart;
using server::testing::kWatching;
using server::testing::MakeSparseFile;
using server::testing::Plus;
using server::testing::ScanJob;
using server::testing::Site;
using server::testing::StoreJob;
using server::testing::WaitFor;
using server::testing::WaitForATick;
using server::testing::WriteDescription;

// A server whose scans read huge files through instead of passing them over as too big.
std::filesystem::path WriteHugeFilesDescription(const Site& site) {
    return WriteDescription(site, "connection 3 ADMIN 127.0.0.1:4003" QM_TEST_KEY "\nnlm 127.0.0.1:0 password secret\n"
                                  "limits max-file 2000M max-scan 2000M\n");
}

// A qmserver on the site's description for huge files (in UTC, with the TMPDIR given) is
// sent the job, a scan of SYS:\USERS\BOB, which holds a file far too big to scan in a
// second, and is killed (SIGKILL) well inside that file. Its log goes to qmserver.log of
// the site.
void KillDuringAHugeScan(const Site& site, JobRecord& job, const std::filesystem::path& temporaryDirectory = {}) {
    std::filesystem::create_directories(site.tree.Path("SYS/USERS/BOB"));
    MakeSparseFile(site.tree.Path("SYS/USERS/BOB/HUGE.COM"), off_t{1990} << 20);
    const std::string temporary = temporaryDirectory.string();
    ChildEnvironment environment{{"TZ", "UTC0"}};
    if (!temporary.empty()) environment.emplace_back("TMPDIR", temporary.c_str());
    QmServerChild server(WriteHugeFilesDescription(site), site.tree.Path("qmserver.log"), environment);
    Console console(server.NcpPort());
    ASSERT_TRUE(console.requests.SubmitJobRequest(job)) << site.tree.Read("qmserver.log");
    for (int i = 0; i < 500 && site.ReadLog(job).value_or("").find("started") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // well inside the huge file
    ASSERT_EQ(console.Result(job).code, nlm::JobResult::kWorking);
    server.Stop(SIGKILL);
}

TEST(QmServer, AScanCutShortByKillFailsAtTheNextStartAndRunsAgainAtItsMoment) {
    // Restarted in the same time zone the Now job's moment lies a minute back: it runs again
    // at once. Restarted two hours ahead it lies over an hour back: it stays failed.
    struct Case { const char* restartZone; bool runsAgain; };
    for (auto c : {Case{"UTC0", true}, Case{"UTC-2", false}}) {
        Site site;
        site.tree.Write("SYS/USERS/BOB/EICAR.COM", kEicar);
        JobRecord job = ScanJob("Huge scan", JobRecord::kNow, Plus(UtcNow(), -60));
        job.SetAppendLog(1);
        KillDuringAHugeScan(site, job);
        if (::testing::Test::HasFatalFailure()) return;
        const auto config = WriteHugeFilesDescription(site);
        const auto serverLog = site.tree.Path("qmserver.log");
        std::filesystem::remove(site.tree.Path("SYS/USERS/BOB/HUGE.COM"));  // the run again is quick

        QmServerChild second(config, serverLog, {{"TZ", c.restartZone}});
        const DateTime restarted = Plus(UtcNow(), c.runsAgain ? 0 : 7200);
        Console console(second.NcpPort());
        nlm::JobResult result = console.Result(job);
        if (c.runsAgain) console.ResultsUntilFinished(job, result);
        const std::string log = site.ReadLog(job).value_or("");
        const std::size_t cut = log.find("\r\nJob cut short: the server stopped during the run\r\nFailed ");
        EXPECT_NE(cut, std::string::npos) << log;
        if (c.runsAgain) {
            EXPECT_EQ(result.code, nlm::JobResult::kDoneOk) << log;
            EXPECT_EQ(result.virusesFound, 1);
            EXPECT_NE(log.find("Quillmar NLM job \"Huge scan\" started", cut), std::string::npos) << log;
        } else {
            EXPECT_EQ(result.code, nlm::JobResult::kFailed);
            EXPECT_LE(std::abs(server::SecondNumber(result.finished) - server::SecondNumber(restarted)), 60) << log;
            EXPECT_EQ(result.filesScanned, 0);
            EXPECT_EQ(log.find("started", cut), std::string::npos) << log;
        }
        EXPECT_NE(second.Stop().status, -1);  // it exits, not killed by the signal
    }
}

// The names of the directories the engine library makes for a scan, at any depth below the directory.
std::vector<std::string> ScanTemporaries(const std::filesystem::path& directory) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directory))
        if (entry.path().filename().string().find("scantemp") != std::string::npos) found.push_back(entry.path().string());
    return found;
}

TEST(QmServer, WhatAScanCutShortByKillLeftInTheScratchDirectoryIsRemovedAtTheNextStart) {
    Site site;
    // Where the library would put a scan's directory of its own accord: the test sees it.
    const auto temporary = site.tree.Path("TMP");
    std::filesystem::create_directories(temporary);
    JobRecord job = ScanJob("Huge scan", JobRecord::kNow, Plus(UtcNow(), -60));
    KillDuringAHugeScan(site, job, temporary);
    if (::testing::Test::HasFatalFailure()) return;
    const auto scratch = site.tree.Path("STATE/scratch");
    ASSERT_TRUE(std::filesystem::is_directory(scratch)) << site.tree.Read("qmserver.log");
    EXPECT_FALSE(ScanTemporaries(scratch).empty());  // the killed scan's
    EXPECT_TRUE(std::filesystem::is_empty(temporary));

    // Two hours ahead the job's moment lies over an hour back: it does not run again.
    const std::string temporaryText = temporary.string();
    QmServerChild second(WriteHugeFilesDescription(site), site.tree.Path("qmserver.log"),
                         {{"TZ", "UTC-2"}, {"TMPDIR", temporaryText.c_str()}});
    ASSERT_NE(second.NcpPort(), 0) << site.tree.Read("qmserver.log");
    EXPECT_EQ(ScanTemporaries(site.tree.Root()), std::vector<std::string>{});
    EXPECT_TRUE(std::filesystem::is_empty(scratch));
    EXPECT_NE(second.Stop().status, -1);  // it exits, not killed by the signal
}

// Without a state line every server has a private scratch directory under TMPDIR: one that
// a kill -9 left is removed at the next start, a running server's never.
TEST(QmServer, WithoutStateTheScratchDirectoryAKilledServerLeftGoesAtTheNextStart) {
    Site site;
    const auto temporary = site.tree.Path("TMP");
    std::filesystem::create_directories(temporary / "unrelated");
    const std::string temporaryText = temporary.string();
    const ChildEnvironment environment{{"TMPDIR", temporaryText.c_str()}};
    const auto config = WriteDescription(site, "connection 3 - 127.0.0.1:4003" QM_TEST_KEY "\nnlm 127.0.0.1:0\n", false);
    const auto entries = [&] {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(temporary)) names.insert(entry.path().filename());
        return names;
    };
    QmServerChild live(config, site.tree.Path("live.err"), environment);
    ASSERT_NE(live.NcpPort(), 0) << live.Log();
    const std::set<std::string> withLive = entries();
    ASSERT_EQ(withLive.size(), 2u);
    {
        QmServerChild killed(config, site.tree.Path("killed.err"), environment);
        ASSERT_NE(killed.NcpPort(), 0) << killed.Log();
        killed.Stop(SIGKILL);
    }
    std::set<std::string> left = entries();
    for (const std::string& name : withLive) left.erase(name);
    ASSERT_EQ(left.size(), 1u);

    QmServerChild next(config, site.tree.Path("next.err"), environment);
    ASSERT_NE(next.NcpPort(), 0) << next.Log();
    const std::set<std::string> now = entries();
    EXPECT_EQ(now.size(), 3u);
    for (const std::string& name : withLive) EXPECT_EQ(now.count(name), 1u) << name;
    EXPECT_EQ(now.count(*left.begin()), 0u) << *left.begin();
    EXPECT_EQ(live.Stop().status, 0);
    EXPECT_EQ(next.Stop().status, 0);
    EXPECT_EQ(entries(), std::set<std::string>{"unrelated"});
}

void StoreJobs(const Site& site, std::initializer_list<JobRecord> jobs) {
    server::JobStore store(site.tree.Path("STATE").string());
    std::string error;
    for (const JobRecord& job : jobs) ASSERT_TRUE(store.Submit(job, error)) << error;
}

TEST(QmServer, SigtermDuringAScanEndsTheServerWithinASecond) {
    Site site;
    // A file far too big to be read in a second.
    MakeSparseFile(site.tree.Path("SYS/HUGE.COM"), off_t{1990} << 20);
    // A Now job whose moment passed a minute ago runs when the server starts.
    JobRecord job = ScanJob("Huge scan", JobRecord::kNow, Plus(UtcNow(), -60));
    job.SetStartPath("\\");
    {
        server::JobStore store(site.tree.Path("STATE").string());
        std::string error;
        ASSERT_TRUE(store.Submit(job, error)) << error;
    }
    QmServerChild child(WriteHugeFilesDescription(site), site.tree.Path("qmserver.err"), {{"TZ", "UTC0"}});
    const std::string logFile = "SYS/QM000001.LOG";
    for (int i = 0; i < 500 && site.tree.Read(logFile).find("started") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(site.tree.Read(logFile).find("started"), std::string::npos) << site.tree.Read("qmserver.err");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // well inside the file

    const ChildEnd end = child.Stop(SIGTERM);
    EXPECT_LT(end.took, std::chrono::seconds(1));
    EXPECT_EQ(end.status, 0);
    const std::string log = site.tree.Read(logFile);
    EXPECT_NE(log.find("Job stopped\r\nFailed "), std::string::npos) << log;
}

TEST(QmServer, FifosWhereItWritesOrAmongTheScannedFilesNeverBlockIt) {
    Site site;
    site.tree.Write("SYS/USERS/BOB/A.COM", kEicar);
    // Nobody ever opens the other end of these.
    for (const char* fifo : {"SYS/USERS/BOB/QM000001.LOG", "SYS/USERS/BOB/PIPE.COM", "SYS/MAIL/ADMIN.MSG",
                             "SYS/QM/QMACCESS.LOG"}) {
        std::filesystem::create_directories(site.tree.Path(fifo).parent_path());
        ASSERT_EQ(::mkfifo(site.tree.Path(fifo).c_str(), 0644), 0) << fifo;
    }
    JobRecord job = ScanJob("Fifo scan", JobRecord::kNow, Plus(server::RealServerClock().LocalNow(), -60));
    job.SetSendMessage(1);
    job.SetRecipient(1, "ADMIN");
    StoreJobs(site, {job, AccessMonitoringJob("FS1")});
    QmServerChild server(
        WriteDescription(site, "connection 1 - 127.0.0.1:4003" QM_TEST_KEY "\nnlm 127.0.0.1:0 access-monitoring yes\n"),
        site.tree.Path("qmserver.err"));
    ASSERT_EQ(server.ReadyLine().rfind("ready FS1 ncp=127.0.0.1:", 0), 0u) << server.Log();
    ASSERT_TRUE(server.WaitForLog("Message to ADMIN not sent: not a regular file", std::chrono::seconds(10)))
        << server.Log();
    const std::string output = server.Log();
    for (const char* line :
         {"job FILE ACCESS MONITORING: log file SYS:\\QM\\QMACCESS.LOG can't be written: not a regular file",
          "job Fifo scan: log file SYS:\\USERS\\BOB\\QM000001.LOG can't be written: not a regular file",
          "job Fifo scan: SYS:\\USERS\\BOB\\PIPE.COM  skipped: not a regular file",
          "job Fifo scan: Finished "}) {
        EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
    }
    // Still answering.
    ASSERT_NE(server.NcpPort(), 0) << server.ReadyLine();
    Workstation station({{"FS1", server.NcpPort()}}, 1);
    NetWareBuffer request{}, reply{};
    ncp::ConnectionRequest::Build(request, ncp::kGetConnectionInformation, 1);
    station.services->NetWareRequest(ncp::kFunction, request, reply);
    EXPECT_FALSE(station.services->NetWareFailed);
    EXPECT_EQ(server.Stop(SIGTERM, std::chrono::seconds(2)).status, 0) << server.Log();
}

TEST(QmServer, AJobWithFilesTheEngineCouldNotReadEndsFailedNotDone) {
    Site site;
    site.tree.Write("SYS/USERS/BOB/EICAR.COM", kEicar);
    site.tree.Write("SYS/USERS/BOB/CLEAN.COM", "a clean program");
    QmServerChild server(WriteDescription(site, "user ADMIN\nconnection 3 ADMIN 127.0.0.1:4003" QM_TEST_KEY "\nnlm 127.0.0.1:0\n"),
                         site.tree.Path("qmserver.err"), {{"TZ", "UTC0"}});
    ASSERT_NE(server.NcpPort(), 0) << server.Log();
    // The engine's scratch directory goes while the server runs (the state's file system
    // cleaned up, or full): the engine can't unpack into it, nor even look at a file.
    std::filesystem::remove_all(site.tree.Path("STATE/scratch"));
    site.tree.Write("STATE/scratch", "");
    Console console(server.NcpPort());
    JobRecord job = ScanJob("Now scan", JobRecord::kNow, Plus(UtcNow(), -60));
    ASSERT_TRUE(console.requests.SubmitJobRequest(job));
    nlm::JobResult result;
    console.ResultsUntilFinished(job, result);
    const std::string log = site.tree.Read("SYS/USERS/BOB/QM000001.LOG");
    EXPECT_EQ(result.code, nlm::JobResult::kFailed) << log;
    EXPECT_EQ(result.filesScanned, 2);
    EXPECT_NE(log.find("SYS:\\USERS\\BOB\\EICAR.COM  not fully scanned: Can't create temporary directory"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Not every file was scanned in full: 2 files the engine could not read\r\nFailed "),
              std::string::npos)
        << log;
    EXPECT_EQ(server.Stop().status, 0);
}

// A job due when the server starts: a Now job whose moment passed a minute ago.
JobRecord DueJob(std::string_view description) {
    return ScanJob(description, JobRecord::kNow, Plus(server::RealServerClock().LocalNow(), -60));
}

// Whatever takes a state file's place (a link out, a FIFO, a huge file, bytes that are no
// journal) is neither followed nor waited on nor read whole: JOBS.DAT that can't be read
// stops the start at once, the others are logged (a journal kept aside) and the server
// runs on, writes its state anew and leaves the file outside as it was.
TEST(QmServer, StateFilesThatAreLinksFifosOrHugeAreNeitherFollowedNorWaitedOn) {
    enum Kind { kFifo, kLinkOut, kGarbage, kHuge };
    struct Case { std::string file; Kind kind; bool starts; std::string logged; };
    for (const auto& c : std::initializer_list<Case>{
             {"JOBS.DAT", kFifo, false, "JOBS.DAT: not a regular file"},
             {"JOBS.DAT", kLinkOut, false, "JOBS.DAT: a symbolic link, not followed"},
             {"JOBS.JNL", kLinkOut, true, "JOBS.JNL can't be read: a symbolic link, not followed; kept aside as JOBS.JNL.damaged"},
             {"JOBS.JNL", kFifo, true, "JOBS.JNL can't be read: not a regular file; kept aside as JOBS.JNL.damaged"},
             {"JOBS.JNL", kHuge, true, "kept aside as JOBS.JNL.damaged"},
             {"JOBS.JNL", kGarbage, true, "JOBS.JNL does not parse: not a journal; kept aside as JOBS.JNL.damaged"},
             {"RESULTS.QMS", kLinkOut, true, "the results file can't be read: "},
             {"LOGS.QMS", kFifo, true, "the list of written logs can't be read: "},
             {"RESULTS.QMS.tmp", kLinkOut, true, ""},
             {"JOBS.DAT.tmp", kLinkOut, true, ""},
             {"LOGS.QMS.tmp", kLinkOut, true, ""}}) {
        Site site;
        site.tree.Write("SYS/USERS/BOB/A.COM", kEicar);
        site.tree.Write("OUTSIDE", "keep");
        StoreJobs(site, {DueJob("Due scan")});
        const auto at = site.tree.Path("STATE/" + c.file);
        std::filesystem::remove(at);
        switch (c.kind) {
            case kFifo: ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); break;
            case kLinkOut: std::filesystem::create_symlink(site.tree.Path("OUTSIDE"), at); break;
            case kGarbage: site.tree.Write("STATE/" + c.file, "not a journal"); break;
            case kHuge: MakeSparseFile(at, off_t{1} << 30); break;
        }
        const auto config = WriteDescription(site, "connection 3 - 127.0.0.1:4003" QM_TEST_KEY "\nnlm 127.0.0.1:0 password secret\n");
        {
            QmServerChild server(config, site.tree.Path("qmserver.err"));
            if (!c.starts) {
                EXPECT_EQ(server.ReadyLine(), "") << c.file;
                EXPECT_EQ(server.Wait(std::chrono::seconds(5)).status, 1) << c.file;
                EXPECT_NE(server.Log().find(c.logged), std::string::npos) << c.file << ": " << server.Log();
                continue;
            }
            ASSERT_NE(server.NcpPort(), 0) << c.file << ": " << server.Log();
            EXPECT_TRUE(WaitFor([&] { return site.tree.Read("SYS/USERS/BOB/QM000001.LOG").find("Finished ") != std::string::npos; }))
                << c.file << ": " << server.Log();
            Console console(server.NcpPort());
            JobRecord later = ScanJob("Later scan", JobRecord::kDaily, kStart);
            EXPECT_TRUE(console.requests.SubmitJobRequest(later)) << c.file;
            EXPECT_EQ(server.Stop().status, 0) << c.file;
            EXPECT_NE(server.Log().find(c.logged), std::string::npos) << c.file << ": " << server.Log();
        }
        EXPECT_EQ(site.tree.Read("OUTSIDE"), "keep") << c.file;
        if (c.kind == kGarbage) {
            EXPECT_EQ(site.tree.Read("STATE/JOBS.JNL.damaged"), "not a journal");
        }
        // What the server wrote since is whole: a restart has both jobs.
        QmServerChild again(config, site.tree.Path("qmserver.err"));
        ASSERT_NE(again.NcpPort(), 0) << c.file << ": " << again.Log();
        Console console(again.NcpPort());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(console.requests.LastConnectReply()->data())),
                  "Due scan,Later scan,;SECRET")
            << c.file;
    }
}

// A file the NLM did not write where it writes a log, a message or integrity data (a
// program named as a log, a hard link to a file outside the volume) is left as it is:
// the run goes on, its log goes to the server's log with why, and delete-log leaves it.
TEST(QmServer, AFileTheNlmDidNotWriteIsNeverWrittenAsALogAMessageOrIntegrityData) {
    Site site;
    site.tree.Write("SYS/APPS/WP.EXE", "program");
    site.tree.Write("SYS/DATA/A.COM", "data");
    for (const char* name : {"REPORT", "MAIL", "ACCESS", "INTEG"}) site.tree.Write(std::string("OUTSIDE/") + name, name);
    for (const auto& [outside, inside] : std::initializer_list<std::pair<const char*, const char*>>{
             {"OUTSIDE/REPORT", "SYS/USERS/REPORT.LOG"}, {"OUTSIDE/MAIL", "SYS/MAIL/BOB.MSG"},
             {"OUTSIDE/ACCESS", "SYS/QM/QMACCESS.LOG"}, {"OUTSIDE/INTEG", "SYS/DATA/.QMINTEG.TMP"}}) {
        std::filesystem::create_directories(site.tree.Path(inside).parent_path());
        std::filesystem::create_hard_link(site.tree.Path(outside), site.tree.Path(inside));
    }
    JobRecord program = DueJob("Program log");
    program.SetStartPath("APPS");
    program.SetLogFile("WP.EXE");
    program.SetAppendLog(0);
    JobRecord linked = DueJob("Linked log");
    linked.SetStartPath("USERS");
    linked.SetLogFile("REPORT.LOG");
    linked.SetAppendLog(1);
    linked.SetSendMessage(1);
    linked.SetRecipient(1, "BOB");
    JobRecord mark = DueJob("Mark data");
    mark.SetStartPath("DATA");
    mark.SetOperation(JobRecord::kMarkIntegrity);
    StoreJobs(site, {program, linked, mark, AccessMonitoringJob("FS1")});
    QmServerChild server(WriteDescription(site, "connection 3 - 127.0.0.1:4003" QM_TEST_KEY "\nnlm 127.0.0.1:0 access-monitoring yes\n"),
                         site.tree.Path("qmserver.err"));
    ASSERT_NE(server.NcpPort(), 0) << server.Log();
    ASSERT_TRUE(server.WaitForLog("job Linked log: Message to BOB not sent: ", std::chrono::seconds(10))) << server.Log();
    ASSERT_TRUE(server.WaitForLog("job Program log: Finished ", std::chrono::seconds(10))) << server.Log();
    ASSERT_TRUE(server.WaitForLog("job FILE ACCESS MONITORING: File access monitoring watches ", std::chrono::seconds(10)))
        << server.Log();
    ASSERT_TRUE(WaitFor([&] { return site.tree.Read("SYS/DATA/QM000001.LOG").find("Finished ") != std::string::npos; }));
    const std::string output = server.Log();
    for (const char* line :
         {"job Program log: log file SYS:\\APPS\\WP.EXE can't be written: a file this NLM did not write is there\n",
          "job Linked log: log file SYS:\\USERS\\REPORT.LOG can't be written: a file with more than one link is there\n",
          "job Linked log: Message to BOB not sent: a file with more than one link is there\n",
          "job FILE ACCESS MONITORING: log file SYS:\\QM\\QMACCESS.LOG can't be written: a file with more than one link is there\n"})
        EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
    EXPECT_NE(site.tree.Read("SYS/DATA/QM000001.LOG").find("SYS:\\DATA  integrity data can't be written: "),
              std::string::npos)
        << site.tree.Read("SYS/DATA/QM000001.LOG");
    EXPECT_FALSE(site.tree.Exists("SYS/DATA/.QMINTEG"));

    // Delete-log leaves the program: no reply, so the console does not call it deleted.
    Console console(server.NcpPort());
    EXPECT_FALSE(console.requests.DeleteLogRequest(program));
    EXPECT_EQ(server.Stop().status, 0);
    EXPECT_EQ(site.tree.Read("SYS/APPS/WP.EXE"), "program");
    for (const char* name : {"REPORT", "MAIL", "ACCESS", "INTEG"})
        EXPECT_EQ(site.tree.Read(std::string("OUTSIDE/") + name), name) << name;
}

// Whether a text holds a control character other than the line ends.
bool HoldsControlCharacters(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && u != '\r' && u != '\n') || u == 0x7F;
    });
}

// Names from a volume and descriptions from a station reach the job's log and the
// server's own with their control characters written as %XX, never as escape sequences
// for the terminal that shows them.
TEST(QmServer, ControlCharactersOfNamesAndDescriptionsReachTheLogsAsPercentEscapes) {
    Site site;
    site.tree.Write("SYS/USERS/BOB/EVIL\x1b]0;owned\x07.COM", "MZ" + kEicar);
    JobRecord job = DueJob("Evil\x1b[2J");
    JobRecord toServerLog = DueJob("Fifo\x1b[2J");
    toServerLog.SetLogFile("FIFO.LOG");
    ASSERT_EQ(::mkfifo(site.tree.Path("SYS/USERS/BOB/FIFO.LOG").c_str(), 0644), 0);
    StoreJobs(site, {job, toServerLog});
    QmServerChild server(WriteDescription(site, "connection 3 - 127.0.0.1:4003" QM_TEST_KEY "\nnlm 127.0.0.1:0\n"),
                         site.tree.Path("qmserver.err"));
    ASSERT_NE(server.NcpPort(), 0) << server.Log();
    ASSERT_TRUE(server.WaitForLog("job Fifo%1B[2J: Finished ", std::chrono::seconds(10))) << server.Log();
    ASSERT_TRUE(WaitFor([&] { return site.tree.Read("SYS/USERS/BOB/QM000001.LOG").find("Finished ") != std::string::npos; }));
    Console console(server.NcpPort());
    JobRecord submitted = ScanJob("Sent\x1b[5m", JobRecord::kDaily, kStart);
    ASSERT_TRUE(console.requests.SubmitJobRequest(submitted));
    EXPECT_EQ(server.Stop().status, 0);

    const std::string log = site.tree.Read("SYS/USERS/BOB/QM000001.LOG");
    EXPECT_NE(log.find("Quillmar NLM job \"Evil%1B[2J\" started "), std::string::npos) << log;
    EXPECT_NE(log.find("SYS:\\USERS\\BOB\\EVIL%1B]0;owned%07.COM  infected with "), std::string::npos) << log;
    EXPECT_FALSE(HoldsControlCharacters(log)) << log;
    const std::string output = server.Log();
    EXPECT_NE(output.find("job Fifo%1B[2J: SYS:\\USERS\\BOB\\EVIL%1B]0;owned%07.COM  infected with "), std::string::npos)
        << output;
    EXPECT_NE(output.find("job \"Sent%1B[5m\" submitted"), std::string::npos) << output;
    EXPECT_FALSE(HoldsControlCharacters(output)) << output;
}

TEST(QmServer, AccessMonitoringMovesAnInfectedFileIntoTheVolumeOnceAndKeepsServing) {
    Site site;
    std::filesystem::create_directories(site.tree.Path("SYS/USERS"));
    std::filesystem::create_directories(site.tree.Path("SYS/QUARANT"));
    JobRecord job = AccessMonitoringJob("FS1");
    job.SetAction(JobRecord::kMoveFile);
    job.SetMovePath("SYS:\\QUARANT");  // watched itself, being on the volume
    for (int slot = 1; slot <= JobRecord::kSlots; ++slot) job.SetFileMask(slot, slot == 1 ? "*.*" : "");
    StoreJob(site, job);
    QmServerChild qmserver(
        WriteDescription(site, "user ADMIN\nconnection 3 ADMIN 127.0.0.1:4003" QM_TEST_KEY "\nnlm 127.0.0.1:0 access-monitoring yes\n"),
        site.tree.Path("qmserver.err"));
    ASSERT_EQ(qmserver.ReadyLine().rfind("ready FS1 ncp=127.0.0.1:", 0), 0u) << qmserver.Log();
    const std::uint16_t ncp = qmserver.NcpPort();
    ASSERT_NE(ncp, 0) << qmserver.ReadyLine();
    ASSERT_TRUE(WaitFor([&] { return site.tree.Read(kMonitoringLog).find(kWatching) != std::string::npos; }))
        << site.tree.Read(kMonitoringLog);

    site.tree.Write("SYS/USERS/NEW.EXE", "MZ" + kEicar);
    ASSERT_TRUE(WaitFor([&] { return site.tree.Read(kMonitoringLog).find(" - moved to ") != std::string::npos; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // long enough for a loop to show
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(site.tree.Path("SYS/QUARANT")), {}), 1);
    const std::string log = site.tree.Read(kMonitoringLog);
    EXPECT_LT(log.size(), 1000u) << log.substr(0, 1000);
    EXPECT_NE(log.find("SYS:\\USERS\\NEW.EXE  infected with EICAR-Test-File.UNOFFICIAL - moved to SYS:\\QUARANT\\NEW.EXE\r\n"),
              std::string::npos)
        << log.substr(0, 1000);

    {
        Console console(ncp);
        const nlm::JobResult result = console.Result(job);
        EXPECT_EQ(result.code, nlm::JobResult::kWorking);
        EXPECT_EQ(result.filesScanned, 1);
        EXPECT_EQ(result.virusesFound, 1);
    }
    const ChildEnd end = qmserver.Stop(SIGTERM, std::chrono::seconds(5));
    ASSERT_FALSE(end.timedOut) << "SIGTERM did not stop the server";
    EXPECT_LT(end.took, std::chrono::seconds(1));
    EXPECT_EQ(end.status, 0);
}

}  // namespace
}  // namespace qm
