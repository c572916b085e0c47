// qmserver doing the work behind the console's requests: a real server on loopback, asked
// through the console's own NlmLink and NlmRequests, on a virtual server clock.
#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "console/joblist.h"
#include "nlmlink/requests.h"
#include "platform/hostdosfiles.h"
#include "server/jobs/jobstore.h"
#include "support/childprocess.h"
#include "support/loopback.h"
#include "support/testkeys.h"
#include "wire/descriptionwords.h"
#include "wire/ncplite.h"
#include "volumefixture.h"

namespace qm {
namespace {

using server::testing::kEicar;
using server::testing::RunGate;
using server::testing::TempTree;
using server::testing::UtcNow;
using qm::testing::ChildEnvironment;
using qm::testing::ChildEnd;
using qm::testing::QmServerChild;
using qm::testing::RunningServer;
using qm::testing::SampleServer;
using qm::testing::Workstation;

constexpr DateTime kStart{2024, 3, 7, 9, 0, 0};

DateTime Plus(const DateTime& t, std::int64_t seconds) {
    return server::FromSecondNumber(server::SecondNumber(t) + seconds);
}

// A job as the console makes it: its schedule words set by the console's own function
// (year .. minute, then the weekday in the sixth word).
JobRecord ScanJob(std::string_view description, std::uint8_t frequency, const DateTime& at) {
    JobRecord job = server::testing::ScanJob(std::string(description));
    job.SetStartPath("USERS\\BOB");
    job.SetFrequency(frequency);
    SetJobSchedule(job, at);
    return job;
}

// Where the console's log viewer looks for a job's log (a text of capacity 255).
std::string ConsoleLogPath(const JobRecord& job) {
    const std::string server = job.ServerName().Str();
    std::string path;
    if (job.Volume() != "*")
        path = server + "\\" + job.Volume().Str() + job.StartPath().Str();
    else if (!job.IsAccessMonitoringJob())
        path = server + "\\SYS:" + job.StartPath().Str();
    else
        path = server + "\\SYS:\\QM";
    if (path.empty() || path.back() != '\\') path += '\\';
    return PText<255>(path + job.LogFile().Str()).Str();
}

// A server with the volumes SYS: and VOL1: and a state directory, and a console on it.
struct Site {
    TempTree tree;
    server::VirtualServerClock clock{kStart};

    Site() {
        for (const char* d : {"SYS", "VOL1", "STATE"}) std::filesystem::create_directories(tree.Path(d));
    }
    server::ServerDescription Description(bool accessMonitoring = true) const {
        auto d = SampleServer();
        d.volumes = {{"SYS", tree.Path("SYS").string()}, {"VOL1", tree.Path("VOL1").string()}};
        d.stateDirectory = tree.Path("STATE").string();
        d.accessMonitoring = accessMonitoring;
        return d;
    }
    // The log as the console reads it: the viewer's path through the workstation's files.
    std::optional<std::string> ReadLog(const JobRecord& job) const {
        WorkstationDescription station;
        station.servers.push_back({});
        station.servers.back().name = "FS1";
        station.volumes.push_back({"FS1", "SYS:", tree.Path("SYS").string()});
        station.volumes.push_back({"FS1", "VOL1:", tree.Path("VOL1").string()});
        HostDosFiles files(station);
        DosHandle handle = 0;
        if (files.Open(ConsoleLogPath(job), 0x40, handle) != 0) return std::nullopt;
        std::string text;
        char buffer[4096];
        std::uint16_t done = 0;
        while (files.Read(handle, buffer, sizeof buffer, done) == 0 && done > 0) text.append(buffer, done);
        files.Close(handle);
        return text;
    }
};

struct Console {
    explicit Console(RunningServer& server) : Console(server->NcpPort()) {}
    explicit Console(std::uint16_t ncpPort)
        : station({{"FS1", ncpPort}}), link(*station.ipx, *station.services, station.clock), requests(link) {
        EXPECT_TRUE(requests.RequestConnect("FS1"));
    }
    nlm::JobResult Result(const JobRecord& job) {
        nlm::JobResult result;
        if (!requests.RequestJobResult(job, result)) return nlm::JobResult{0xEEEE};
        return result;
    }
    // Asks until the result is no longer waiting or working; the codes seen, in order,
    // after those given.
    std::vector<std::uint16_t> ResultsUntilFinished(const JobRecord& job, nlm::JobResult& last,
                                                    std::vector<std::uint16_t> seen = {}) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        do {
            last = Result(job);
            if (seen.empty() || seen.back() != last.code) seen.push_back(last.code);
        } while ((last.code == nlm::JobResult::kWaitingToStart || last.code == nlm::JobResult::kWorking) &&
                 std::chrono::steady_clock::now() < deadline);
        return seen;
    }
    Workstation station;
    NlmLink link;
    NlmRequests requests;
};

// Lets the server's loop run one whole tick on the clock as it is now.
void WaitForATick(RunningServer& server) { server.WaitForATick(); }


void MakeSparseFile(const std::filesystem::path& path, off_t size) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
}

// Waits up to five seconds for a condition.
bool WaitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 500; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// The description of the server FS1 on the site's SYS: volume and state directory (or
// none), as the qmserver program reads it: the lines given (its connections, its NLM) and
// the test signature. Only its owner may read it, as it may hold the NLM's password.
std::filesystem::path WriteDescription(const Site& site, const std::string& lines, bool withState = true) {
    const auto config = site.tree.Path("fs.cfg");
    std::ofstream(config) << "server FS1\nlisten 127.0.0.1:0\n" << lines
                          << "volume SYS: " << QuoteDescriptionWord(site.tree.Path("SYS").string()) << "\n"
                          << (withState ? "state " + QuoteDescriptionWord(site.tree.Path("STATE").string()) + "\n" : "")
                          << qm::testing::TestSignaturesLine();
    std::filesystem::permissions(config, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    return config;
}

void StoreJob(const Site& site, const JobRecord& job) {
    server::JobStore store(site.tree.Path("STATE").string());
    std::string error;
    ASSERT_TRUE(store.Load(error)) << error;
    ASSERT_TRUE(store.Submit(job, error)) << error;
}

const std::string kMonitoringLog = "SYS/QM/QMACCESS.LOG";
const std::string kWatching = "File access monitoring watches ";

TEST(NlmWire, NowJobWaitsThenWorksThenFindsTheTestVirusAndLogsItWhereTheViewerLooks) {
    Site site;
    site.tree.Write("SYS/USERS/BOB/EICAR.COM", "MZ" + kEicar);
    site.tree.Write("SYS/USERS/BOB/CLEAN.EXE", "MZ clean");
    // Big enough that the scan is seen working.
    MakeSparseFile(site.tree.Path("SYS/USERS/BOB/BIG.COM"), off_t{256} << 20);
    RunningServer server(site.Description(), site.clock);
    Console console(server);

    // Submitted at 09:00:30 by the console's clock, which stores now + 60 s: 09:01 and the
    // weekday. The job runs at 09:01:00.
    const DateTime moment = Plus(kStart, 60);
    JobRecord job = ScanJob("Now scan", JobRecord::kNow, Plus(kStart, 30 + 60));
    ASSERT_TRUE(console.requests.SubmitJobRequest(job));
    WaitForATick(server);
    const std::uint16_t first = console.Result(job).code;

    site.clock.AdvanceSeconds(60);
    server->Wake();
    nlm::JobResult result;
    const auto seen = console.ResultsUntilFinished(job, result, {first});
    EXPECT_EQ(seen, (std::vector<std::uint16_t>{nlm::JobResult::kWaitingToStart, nlm::JobResult::kWorking,
                                                nlm::JobResult::kDoneOk}));
    EXPECT_EQ(result.finished, moment);
    EXPECT_EQ(result.filesScanned, 3);
    EXPECT_EQ(result.virusesFound, 1);
    EXPECT_EQ(result.filesLeft, 1);

    const auto log = site.ReadLog(job);
    ASSERT_TRUE(log) << ConsoleLogPath(job);
    EXPECT_NE(log->find("SYS:\\USERS\\BOB\\EICAR.COM  infected with EICAR-Test-File.UNOFFICIAL - left in place\r\n"),
              std::string::npos)
        << *log;
    EXPECT_EQ(log->find("CLEAN.EXE"), std::string::npos);
}

TEST(NlmWire, DeactivatedJobDoesNotRun) {
    Site site;
    site.tree.Write("SYS/USERS/BOB/EICAR.COM", kEicar);
    RunningServer server(site.Description(), site.clock);
    Console console(server);
    JobRecord job = ScanJob("Once scan", JobRecord::kOnce, Plus(kStart, 300));
    ASSERT_TRUE(console.requests.SubmitJobRequest(job));
    ASSERT_TRUE(console.requests.DeactivateJobRequest(job));
    site.clock.AdvanceSeconds(301);
    WaitForATick(server);
    EXPECT_EQ(console.Result(job).code, nlm::JobResult::kUnknownJob);  // its result left with it
    EXPECT_FALSE(site.ReadLog(job));
}

TEST(NlmWire, RestartKeepsTheJobsAndTheirResults) {
    Site site;
    site.tree.Write("SYS/USERS/BOB/EICAR.COM", kEicar);
    JobRecord job = ScanJob("Now scan", JobRecord::kNow, Plus(kStart, 60));
    nlm::JobResult before;
    {
        RunningServer server(site.Description(), site.clock);
        Console console(server);
        ASSERT_TRUE(console.requests.SubmitJobRequest(job));
        site.clock.AdvanceSeconds(60);
        server->Wake();
        console.ResultsUntilFinished(job, before);
        ASSERT_EQ(before.code, nlm::JobResult::kDoneOk);
    }
    site.tree.Write("SYS/USERS/BOB/SECOND.COM", kEicar);
    RunningServer server(site.Description(), site.clock);
    WaitForATick(server);
    Console console(server);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(console.requests.LastConnectReply()->data())),
              "Now scan,;SECRET");
    const nlm::JobResult after = console.Result(job);
    EXPECT_EQ(after, before);  // kept, and the run it had made is not made again
}

TEST(NlmWire, MomentMissedWhileDownRunsAtStartOnlyWithinTheHour) {
    struct Case { std::int64_t downMinutes; std::uint16_t want; };
    for (auto c : {Case{50, nlm::JobResult::kDoneOk}, Case{61, nlm::JobResult::kWaitingToStart}}) {
        Site site;
        site.tree.Write("SYS/USERS/BOB/EICAR.COM", kEicar);
        JobRecord job = ScanJob("Once scan", JobRecord::kOnce, Plus(kStart, 600));
        {
            RunningServer server(site.Description(), site.clock);
            Console console(server);
            ASSERT_TRUE(console.requests.SubmitJobRequest(job));
        }
        site.clock.Set(Plus(kStart, 600 + c.downMinutes * 60));
        RunningServer server(site.Description(), site.clock);
        WaitForATick(server);
        Console console(server);
        nlm::JobResult result = console.Result(job);  // a due job is working once a tick is over
        if (result.code == nlm::JobResult::kWorking) console.ResultsUntilFinished(job, result);
        EXPECT_EQ(result.code, c.want) << c.downMinutes;
        EXPECT_EQ(result.virusesFound, c.want == nlm::JobResult::kDoneOk ? 1 : 0) << c.downMinutes;
    }
}

TEST(NlmWire, WithOneScannerAJobDueWhileAnotherWalksWaitsUntilItIsDone) {
    Site site;
    site.tree.Write("SYS/USERS/BOB/EICAR.COM", kEicar);
    auto description = site.Description();
    description.scanners = 1;
    RunningServer server(description, site.clock);
    RunGate gate("A scan");
    server->Worker().HoldRunsWith(gate.Hook());
    Console console(server);
    JobRecord a = ScanJob("A scan", JobRecord::kNow, Plus(kStart, 60));
    JobRecord b = ScanJob("B scan", JobRecord::kNow, Plus(kStart, 60));
    ASSERT_TRUE(console.requests.SubmitJobRequest(a));
    ASSERT_TRUE(console.requests.SubmitJobRequest(b));
    site.clock.AdvanceSeconds(60);
    server->Wake();
    ASSERT_EQ(gate.WaitForRuns(1), std::vector<std::string>{"A scan"});
    site.clock.AdvanceSeconds(5);
    WaitForATick(server);
    EXPECT_EQ(console.Result(a).code, nlm::JobResult::kWorking);
    EXPECT_EQ(console.Result(b).code, nlm::JobResult::kWaitingToStart);

    gate.Open();
    nlm::JobResult result;
    console.ResultsUntilFinished(b, result);
    EXPECT_EQ(result.code, nlm::JobResult::kDoneOk);
    EXPECT_EQ(result.virusesFound, 1);
    EXPECT_EQ(console.Result(a).code, nlm::JobResult::kDoneOk);
    EXPECT_EQ(gate.WaitForRuns(2), (std::vector<std::string>{"A scan", "B scan"}));
}

TEST(NlmWire, AJobResubmittedWhileItsScanRunsWaitsForThatScanThenRunsWithItsOwnResult) {
    Site site;
    site.tree.Write("SYS/USERS/BOB/EICAR.COM", kEicar);
    site.tree.Write("SYS/USERS/ANN/ONE.COM", kEicar);
    site.tree.Write("SYS/USERS/ANN/TWO.COM", kEicar);
    RunningServer server(site.Description(), site.clock);
    RunGate gate("Now scan");
    server->Worker().HoldRunsWith(gate.Hook());
    Console console(server);
    JobRecord first = ScanJob("Now scan", JobRecord::kNow, Plus(kStart, 60));
    ASSERT_TRUE(console.requests.SubmitJobRequest(first));
    site.clock.AdvanceSeconds(60);
    server->Wake();
    ASSERT_EQ(gate.WaitForRuns(1).size(), 1u);
    ASSERT_EQ(console.Result(first).code, nlm::JobResult::kWorking);

    // F3 on the job while its scan runs, now for ANN; its moment passes before that scan ends.
    JobRecord second = ScanJob("Now scan", JobRecord::kNow, Plus(kStart, 120));
    second.SetStartPath("USERS\\ANN");
    ASSERT_TRUE(console.requests.SubmitJobRequest(second));
    EXPECT_EQ(console.Result(second).code, nlm::JobResult::kWaitingToStart);
    site.clock.AdvanceSeconds(60);
    WaitForATick(server);
    EXPECT_EQ(console.Result(second).code, nlm::JobResult::kWaitingToStart);

    gate.Open();
    nlm::JobResult result;
    console.ResultsUntilFinished(second, result);
    EXPECT_EQ(result.code, nlm::JobResult::kDoneOk);
    EXPECT_EQ(result.filesScanned, 2);
    EXPECT_EQ(result.virusesFound, 2);
    EXPECT_NE(site.ReadLog(first).value_or("").find("Finished "), std::string::npos);  // the first scan ended whole
    EXPECT_NE(site.ReadLog(second).value_or("").find("ANN\\TWO.COM  infected"), std::string::npos);
}

TEST(NlmWire, DeletingTheLogRemovesTheFileTheViewerShowsAndNothingOutsideTheVolume) {
    Site site;
    site.tree.Write("SYS/QM000001.LOG", "another job's log\r\n");
    site.tree.Write("SYS/USERS/BOB/CLEAN.COM", "clean");
    site.tree.Write("OUTSIDE.LOG", "keep");
    std::filesystem::create_symlink(site.tree.Path("OUTSIDE.LOG"), site.tree.Path("SYS/LINKED.LOG"));
    RunningServer server(site.Description(), site.clock);
    Console console(server);

    JobRecord job = ScanJob("Now scan", JobRecord::kNow, Plus(kStart, 60));
    ASSERT_TRUE(console.requests.SubmitJobRequest(job));
    site.clock.AdvanceSeconds(60);
    server->Wake();
    nlm::JobResult result;
    console.ResultsUntilFinished(job, result);
    ASSERT_TRUE(site.ReadLog(job));
    EXPECT_TRUE(console.requests.DeleteLogRequest(job));
    EXPECT_FALSE(site.ReadLog(job));
    EXPECT_TRUE(site.tree.Exists("SYS/QM000001.LOG"));

    // Refused: no reply, so the console does not call the log deleted.
    JobRecord escape = ScanJob("Escape", JobRecord::kDaily, kStart);
    escape.SetStartPath("..");
    escape.SetLogFile("OUTSIDE.LOG");
    EXPECT_FALSE(console.requests.DeleteLogRequest(escape));
    JobRecord linked = ScanJob("Linked", JobRecord::kDaily, kStart);
    linked.SetStartPath("\\");
    linked.SetLogFile("LINKED.LOG");
    EXPECT_FALSE(console.requests.DeleteLogRequest(linked));
    EXPECT_EQ(site.tree.Read("OUTSIDE.LOG"), "keep");
}

TEST(NlmWire, AccessMonitoringJobIsRefusedWithoutAccessMonitoring) {
    Site site;
    RunningServer server(site.Description(false), site.clock);
    Console console(server);
    EXPECT_FALSE(console.requests.AccessMonitoringSupported);
    JobRecord job = AccessMonitoringJob("FS1");
    EXPECT_FALSE(console.requests.SubmitJobRequest(job));
    ASSERT_TRUE(console.requests.RequestConnect("FS1"));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(console.requests.LastConnectReply()->data())), ";SECRET");
    const auto log = server.Log();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& line) {
        return line.find("file access monitoring is off") != std::string::npos;
    }));
}

TEST(NlmWire, AccessMonitoringCatchesANewlyWrittenInfectedFile) {
    Site site;
    std::filesystem::create_directories(site.tree.Path("SYS/USERS"));
    RunningServer server(site.Description(), site.clock);
    Console console(server);
    ASSERT_TRUE(console.requests.AccessMonitoringSupported);
    JobRecord job = AccessMonitoringJob("FS1");
    ASSERT_TRUE(console.requests.SubmitJobRequest(job));
    ASSERT_TRUE(WaitFor([&] { return site.tree.Read(kMonitoringLog).find(kWatching) != std::string::npos; }));

    site.tree.Write("SYS/USERS/DROP.EXE", "MZ" + kEicar);
    std::string log;
    for (int i = 0; i < 500 && log.find("DROP.EXE") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        log = site.ReadLog(job).value_or("");
    }
    EXPECT_NE(log.find("SYS:\\USERS\\DROP.EXE  infected with EICAR-Test-File.UNOFFICIAL - left in place\r\n"), std::string::npos)
        << ConsoleLogPath(job) << ": " << log;
    const nlm::JobResult result = console.Result(job);
    EXPECT_EQ(result.code, nlm::JobResult::kWorking);
    EXPECT_EQ(result.virusesFound, 1);
}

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

// Files named like the server's own temporaries are scanned as any other, by a job and by
// the access monitoring: only the files the NLM itself holds under such a name right now
// (known by device and inode) are passed over.
TEST(NlmWire, FilesNamedLikeTheServersTemporariesAreScanned) {
    Site site;
    const std::vector<std::string> names{".QMSCAN.GAME.EXE", ".QMSCAN.1234.0", ".QMINTEG", ".QMINTEG.TMP"};
    for (const std::string& name : names) site.tree.Write("SYS/USERS/BOB/" + name, "MZ" + kEicar);
    RunningServer server(site.Description(), site.clock);
    Console console(server);
    JobRecord job = ScanJob("Now scan", JobRecord::kNow, Plus(kStart, 60));
    job.SetFileMask(1, "*.*");
    job.SetFileMask(2, "");
    ASSERT_TRUE(console.requests.SubmitJobRequest(job));
    site.clock.AdvanceSeconds(60);
    server->Wake();
    nlm::JobResult result;
    console.ResultsUntilFinished(job, result);
    EXPECT_EQ(result.virusesFound, 4);
    const std::string log = site.ReadLog(job).value_or("");
    for (const std::string& name : names)
        EXPECT_NE(log.find("SYS:\\USERS\\BOB\\" + name + "  infected with "), std::string::npos) << name << "\n" << log;

    JobRecord monitoring = AccessMonitoringJob("FS1");
    ASSERT_TRUE(console.requests.SubmitJobRequest(monitoring));
    ASSERT_TRUE(WaitFor([&] { return site.tree.Read(kMonitoringLog).find(kWatching) != std::string::npos; }));
    site.tree.Write("SYS/USERS/.QMSCAN.DROP.EXE", "MZ" + kEicar);
    EXPECT_TRUE(WaitFor([&] {
        return site.tree.Read(kMonitoringLog).find("SYS:\\USERS\\.QMSCAN.DROP.EXE  infected with ") != std::string::npos;
    })) << site.tree.Read(kMonitoringLog);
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

// The lines of a results file.
std::vector<std::string> ResultLines(const Site& site) {
    std::istringstream in(site.tree.Read("STATE/RESULTS.QMS"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The results file holds the active jobs only: a deactivated job's result leaves with it,
// and at start the results of jobs no longer stored go. A start writes the file once,
// however many jobs it restores and however damaged the file was.
TEST(NlmWire, ResultsLeaveWithTheirJobAndAStartWritesTheResultsFileOnce) {
    Site site;
    {
        RunningServer server(site.Description(), site.clock);
        Console console(server);
        JobRecord kept = ScanJob("Kept", JobRecord::kDaily, Plus(kStart, 7200));
        ASSERT_TRUE(console.requests.SubmitJobRequest(kept));
        for (int i = 0; i < 100; ++i) {
            JobRecord job = ScanJob("Cycle " + std::to_string(i), JobRecord::kDaily, Plus(kStart, 7200));
            ASSERT_TRUE(console.requests.SubmitJobRequest(job)) << i;
            ASSERT_TRUE(console.requests.DeactivateJobRequest(job)) << i;
        }
        EXPECT_EQ(console.Result(kept).code, nlm::JobResult::kWaitingToStart);
        const auto lines = ResultLines(site);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].ends_with(" =Kept")) << lines[0];
    }

    // Fifty stored jobs and a results file of damaged lines and results of jobs gone.
    std::vector<JobRecord> stored;
    std::string results;
    for (int i = 0; i < 50; ++i) {
        stored.push_back(ScanJob("Stored " + std::to_string(i), JobRecord::kDaily, Plus(kStart, 7200)));
        results += "result 1 2024-3-6-2-0-0 4 0 0 - =Gone%20" + std::to_string(i) + "\nresult damaged\n";
    }
    {
        server::JobStore store(site.tree.Path("STATE").string());
        std::string error;
        for (const JobRecord& job : stored) ASSERT_TRUE(store.Submit(job, error)) << error;
    }
    site.tree.Write("STATE/RESULTS.QMS", results);
    const host::UniqueFd events(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    ASSERT_GE(::inotify_add_watch(events.Get(), site.tree.Path("STATE").c_str(), IN_MOVED_TO), 0);
    RunningServer server(site.Description(), site.clock);
    int rewrites = 0;
    alignas(inotify_event) char buffer[65536];
    for (ssize_t n; (n = ::read(events.Get(), buffer, sizeof buffer)) > 0;)
        for (char* p = buffer; p < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(p);
            rewrites += event->len > 0 && std::string(event->name) == server::NlmWorker::kResultsFileName;
            p += sizeof(inotify_event) + event->len;
        }
    EXPECT_EQ(rewrites, 1);
    const auto lines = ResultLines(site);
    EXPECT_EQ(lines.size(), stored.size());
    for (const std::string& line : lines) EXPECT_NE(line.find(" =Stored%20"), std::string::npos) << line;
}

TEST(NlmWire, MarkThenCheckOfATreeHoldingTheJobsOwnLogFindsNothingChanged) {
    Site site;
    site.tree.Write("SYS/USERS/BOB/A.COM", "program");
    site.tree.Write("SYS/USERS/BOB/B.EXE", "another program");
    RunningServer server(site.Description(), site.clock);
    Console console(server);
    nlm::JobResult result;
    std::int64_t at = 0;
    for (std::uint8_t operation : {JobRecord::kMarkIntegrity, JobRecord::kCheckIntegrity}) {
        at += 60;
        JobRecord job = ScanJob("Integrity", JobRecord::kNow, Plus(kStart, at));
        job.SetOperation(operation);
        job.SetFileMask(1, "");  // every file, the log among them
        job.SetFileMask(2, "");
        job.SetAppendLog(1);
        ASSERT_TRUE(console.requests.SubmitJobRequest(job));
        site.clock.AdvanceSeconds(60);
        server->Wake();
        console.ResultsUntilFinished(job, result);
        ASSERT_EQ(result.code, nlm::JobResult::kDoneOk) << int{operation};
        EXPECT_EQ(result.filesScanned, 2) << int{operation};
    }
    EXPECT_EQ(result.virusesFound, 0);
    EXPECT_EQ(result.filesLeft, 0);
    const std::string log = site.tree.Read("SYS/USERS/BOB/QM000001.LOG");
    EXPECT_EQ(log.find("since marked"), std::string::npos) << log;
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

TEST(NlmWire, AccessMonitoringWatchesATreeTo128LevelsAndLogsWhereItStops) {
    Site site;
    // A chain of 200 directories: SYS:\DEEP is level 1, each D one more.
    std::vector<std::string> level{"SYS/DEEP"};
    while (level.size() < 200) level.push_back(level.back() + "/D");
    std::filesystem::create_directories(site.tree.Path(level.back()));
    RunningServer server(site.Description(), site.clock);
    Console console(server);
    JobRecord job = AccessMonitoringJob("FS1");
    const auto submitted = std::chrono::steady_clock::now();
    ASSERT_TRUE(console.requests.SubmitJobRequest(job));
    ASSERT_TRUE(WaitFor([&] { return site.tree.Read(kMonitoringLog).find(kWatching) != std::string::npos; }));
    EXPECT_LT(std::chrono::steady_clock::now() - submitted, std::chrono::seconds(2));
    const std::string log = site.tree.Read(kMonitoringLog);
    // Level 128 is watched, the levels below it are not.
    EXPECT_NE(log.find("Directories deeper than 128 levels are not watched: those in SYS:\\DEEP\\D\\D"),
              std::string::npos)
        << log;
    // The 128 levels, the root of SYS:, SYS:\QM and the root of VOL1:.
    EXPECT_NE(log.find(kWatching + "131 directories\r\n"), std::string::npos) << log;

    // Events come in order: when the watched level's file is counted, the deeper one
    // would have been before it.
    site.tree.Write(level[149] + "/DEEP.EXE", "MZ" + kEicar);
    site.tree.Write(level[99] + "/DEEP.EXE", "MZ" + kEicar);
    ASSERT_TRUE(WaitFor([&] { return console.Result(job).virusesFound >= 1; }));
    EXPECT_EQ(console.Result(job).virusesFound, 1);
}

}  // namespace
}  // namespace qm
