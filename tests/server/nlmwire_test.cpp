// qmserver doing the work behind the console's requests: a real server on loopback, asked
// through the console's own NlmLink and NlmRequests, on a virtual server clock.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "console/joblist.h"
#include "nlmlink/requests.h"
#include "platform/hostdosfiles.h"
#include "server/jobstore.h"
#include "support/loopback.h"
#include "volumefixture.h"

namespace qm {
namespace {

using server::testing::kEicar;
using server::testing::TempTree;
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
    explicit Console(RunningServer& server)
        : station({{"FS1", server->NcpPort()}}), link(*station.ipx, *station.services, station.clock), requests(link) {
        EXPECT_TRUE(requests.RequestConnect("FS1"));
    }
    server::JobResult Result(const JobRecord& job) {
        ResultBuffer buffer{};
        if (!requests.RequestJobResult(job, buffer)) return server::JobResult{0xEEEE};
        server::ResultReplyBytes reply{};
        std::copy_n(buffer.begin(), reply.size(), reply.begin());
        return server::ParseResultReply(reply);
    }
    // Asks until the result is no longer waiting or working; the codes seen, in order,
    // after those given.
    std::vector<std::uint16_t> ResultsUntilFinished(const JobRecord& job, server::JobResult& last,
                                                    std::vector<std::uint16_t> seen = {}) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        do {
            last = Result(job);
            if (seen.empty() || seen.back() != last.code) seen.push_back(last.code);
        } while ((last.code == server::JobResult::kWaitingToStart || last.code == server::JobResult::kWorking) &&
                 std::chrono::steady_clock::now() < deadline);
        return seen;
    }
    Workstation station;
    NlmLink link;
    NlmRequests requests;
};

// Lets the server's loop run one whole tick on the clock as it is now.
void WaitForATick(RunningServer& server) {
    const std::uint64_t begun = server->TicksBegun();
    server->Wake();
    while (server->TicksEnded() <= begun) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void MakeSparseFile(const std::filesystem::path& path, off_t size) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
}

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
    server::JobResult result;
    const auto seen = console.ResultsUntilFinished(job, result, {first});
    EXPECT_EQ(seen, (std::vector<std::uint16_t>{server::JobResult::kWaitingToStart, server::JobResult::kWorking,
                                                server::JobResult::kDoneOk}));
    EXPECT_EQ(result.finished, moment);
    EXPECT_EQ(result.filesScanned, 3);
    EXPECT_EQ(result.virusesFound, 1);
    EXPECT_EQ(result.filesLeft, 1);

    const auto log = site.ReadLog(job);
    ASSERT_TRUE(log) << ConsoleLogPath(job);
    EXPECT_NE(log->find("SYS:\\USERS\\BOB\\EICAR.COM  infected with EICAR-Test-File - left in place\r\n"),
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
    EXPECT_EQ(console.Result(job).code, server::JobResult::kWaitingToStart);
    EXPECT_FALSE(site.ReadLog(job));
}

TEST(NlmWire, RestartKeepsTheJobsAndTheirResults) {
    Site site;
    site.tree.Write("SYS/USERS/BOB/EICAR.COM", kEicar);
    JobRecord job = ScanJob("Now scan", JobRecord::kNow, Plus(kStart, 60));
    server::JobResult before;
    {
        RunningServer server(site.Description(), site.clock);
        Console console(server);
        ASSERT_TRUE(console.requests.SubmitJobRequest(job));
        site.clock.AdvanceSeconds(60);
        server->Wake();
        console.ResultsUntilFinished(job, before);
        ASSERT_EQ(before.code, server::JobResult::kDoneOk);
    }
    site.tree.Write("SYS/USERS/BOB/SECOND.COM", kEicar);
    RunningServer server(site.Description(), site.clock);
    WaitForATick(server);
    Console console(server);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(console.requests.LastConnectReply()->data())),
              "Now scan,;SECRET");
    const server::JobResult after = console.Result(job);
    EXPECT_EQ(after, before);  // kept, and the run it had made is not made again
}

TEST(NlmWire, MomentMissedWhileDownRunsAtStartOnlyWithinTheHour) {
    struct Case { std::int64_t downMinutes; std::uint16_t want; };
    for (auto c : {Case{50, server::JobResult::kDoneOk}, Case{61, server::JobResult::kWaitingToStart}}) {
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
        server::JobResult result = console.Result(job);  // a due job is working once a tick is over
        if (result.code == server::JobResult::kWorking) console.ResultsUntilFinished(job, result);
        EXPECT_EQ(result.code, c.want) << c.downMinutes;
        EXPECT_EQ(result.virusesFound, c.want == server::JobResult::kDoneOk ? 1 : 0) << c.downMinutes;
    }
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
    server::JobResult result;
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

    site.tree.Write("SYS/USERS/DROP.EXE", "MZ" + kEicar);
    std::string log;
    for (int i = 0; i < 500 && log.find("DROP.EXE") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        log = site.ReadLog(job).value_or("");
    }
    EXPECT_NE(log.find("SYS:\\USERS\\DROP.EXE  infected with EICAR-Test-File - left in place\r\n"), std::string::npos)
        << ConsoleLogPath(job) << ": " << log;
    const server::JobResult result = console.Result(job);
    EXPECT_EQ(result.code, server::JobResult::kWorking);
    EXPECT_EQ(result.virusesFound, 1);
}

TEST(QmServer, SigtermDuringAScanEndsTheServerWithinASecond) {
    Site site;
    // A file far too big to be read in a second.
    MakeSparseFile(site.tree.Path("SYS/HUGE.COM"), off_t{16} << 30);
    // A Now job whose moment passed a minute ago runs when the server starts.
    const DateTime now = server::RealServerClock().LocalNow();
    JobRecord job = ScanJob("Huge scan", JobRecord::kNow, Plus(now, -60));
    job.SetStartPath("\\");
    {
        server::JobStore store(site.tree.Path("STATE").string());
        std::string error;
        ASSERT_TRUE(store.Submit(job, error)) << error;
    }
    const auto config = site.tree.Path("fs.cfg");
    std::ofstream(config) << "server FS1\nlisten 127.0.0.1:0\nconnection 1 - 127.0.0.1:4003\nnlm 127.0.0.1:0\n"
                          << "volume SYS: \"" << site.tree.Path("SYS").string() << "\"\n"
                          << "state \"" << site.tree.Path("STATE").string() << "\"\n";
    const auto binary = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "qmserver";
    const auto errPath = site.tree.Path("qmserver.err");
    pid_t child = fork();
    if (child == 0) {
        int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err, 1);
        dup2(err, 2);
        execl(binary.c_str(), "qmserver", "--config", config.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(child, 0);
    const std::string logFile = "SYS/QM000001.LOG";
    for (int i = 0; i < 500 && site.tree.Read(logFile).find("started") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(site.tree.Read(logFile).find("started"), std::string::npos) << site.tree.Read("qmserver.err");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // well inside the file

    const auto sent = std::chrono::steady_clock::now();
    kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(1));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string log = site.tree.Read(logFile);
    EXPECT_NE(log.find("Job stopped\r\nFailed "), std::string::npos) << log;
}

}  // namespace
}  // namespace qm
