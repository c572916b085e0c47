/*
 * These tests check the console's side of the NLM job protocol in two ways. The first group feeds
 * hand-made connect replies to the static parsers for the marker, the password and the submitted
 * flags. The rest start a sample server, point a console at its NCP port and connect before
 * sending a job request, because the connect reply carries the password and the list of active
 * jobs. That list is a snapshot, so a test connects again to see what a submit or deactivate
 * changed. Two tests run a second server on the same state directory to check what outlives a
 * restart.
 */
#include "nlmlink/requests.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "console/joblist.h"
#include "server/base/serverclock.h"

#include "support/loopback.h"
#include "support/nlmconsole.h"
#include "support/tempdir.h"

namespace qm {
namespace {

using testing::RunningServer;
using testing::SampleServer;
using testing::Workstation;

// The buffer starts as all zeros, so short text is zero-terminated without saying so. The copy is
// unchecked: at plus the text's length must stay within the reply.
ConnectReply ReplyWith(std::string_view text, std::size_t at = 0) {
    ConnectReply r{};
    std::memcpy(r.data() + at, text.data(), text.size());
    return r;
}

TEST(ConnectReply, TheMarkerCountsOnlyWithTwoZerosWithinTheBuffer) {
    using namespace std::string_view_literals;
    // The sv literals keep the zero bytes inside the text. A conversion from a plain char pointer
    // would stop at the first one.
    struct Case { std::string_view text; std::size_t at; bool want; };
    // At 2038 the six letters take bytes 2038 to 2043, the last of the 2044. At 2039 the final L
    // lands on byte 2044, one too far.
    for (auto c : std::initializer_list<Case>{{"NW4ONL"sv, 2038, true},   // the zeros are the buffer's
                                              {"NW4ONL\0X"sv, 100, false},
                                              {";PW\0NW4ONL\0\0"sv, 0, true},
                                              {"NW4ONL"sv, 2039, false},  // a letter outside the 2044 bytes
                                              {"NW4ONX\0\0"sv, 0, false}}) {
        ConnectReply r = ReplyWith(c.text, c.at);
        // Clearing from byte 2044 on wipes that L and leaves NW4ON followed by zeros, so the
        // marker is incomplete.
        if (c.at == 2039) std::fill(r.begin() + 2044, r.end(), std::uint8_t{0});
        EXPECT_EQ(NlmRequests::FindsAccessMonitoringMarker(r), c.want) << c.at;
    }
}

TEST(ConnectReply, ThePasswordFollowsTheSemicolon) {
    using namespace std::string_view_literals;
    struct Case { std::string_view text; const char* want; };
    // The password runs from the semicolon to the next zero, so a marker behind that zero is no
    // part of it. In the third case a zero ends the text before the semicolon is reached, and the
    // password is empty.
    for (auto c : std::initializer_list<Case>{{";SECRET\0"sv, "SECRET"}, {"Daily,Weekly,;PW\0NW4ONL"sv, "PW"},
                                              {"Daily,Weekly,\0;PW"sv, ""}, {";\0"sv, ""}}) {
        EXPECT_EQ(NlmRequests::ExtractNlmPassword(ReplyWith(c.text)).Str(), c.want) << c.text;
    }
}

TEST(ConnectReply, SubmittedFlagsFollowTheListedDescriptions) {
    using namespace std::string_view_literals;
    struct Case { std::string_view text; std::array<int, 4> want; };
    // Names are compared whole: "Daily scan" in the list does not mark the job "Daily", nor the
    // other way round. Text behind the semicolon is password, so the second case marks nothing.
    // The list's order need not match the jobs', and a last name ended by a zero instead of a
    // comma still counts.
    for (auto c : std::initializer_list<Case>{{"Daily scan,Weekly scan,;PW\0"sv, {1, 1, 0, 0}},
                                              {";Daily scan\0"sv, {0, 0, 0, 0}},
                                              {"Daily\0"sv, {0, 0, 0, 1}},
                                              {"Other,Daily scan\0"sv, {1, 0, 1, 0}}}) {
        std::array<JobRecord, 4> jobs;
        jobs[0].SetDescription("Daily scan");
        jobs[1].SetDescription("Weekly scan");
        jobs[2].SetDescription("Other");
        jobs[3].SetDescription("Daily");
        // All flags start at 1, so a wanted 0 proves that the refresh clears jobs that are not
        // listed.
        for (auto& j : jobs) j.SetSubmitted(1);
        std::array<JobRecord*, 4> view{&jobs[0], &jobs[1], &jobs[2], &jobs[3]};
        NlmRequests::RefreshSubmittedFlags(ReplyWith(c.text), view);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(jobs[static_cast<std::size_t>(i)].Submitted(), c.want[static_cast<std::size_t>(i)]) << c.text << " job " << i;
    }
}

using Console = testing::NlmConsole;

// A file that cannot be opened reads as an empty string, so a comparison with its expected text
// fails.
std::string Read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

JobRecord Job(std::string_view description) {
    JobRecord r;
    r.SetDescription(description);
    r.SetServerName("FS1");
    r.SetVolume("SYS:");
    return r;
}

TEST(NlmRequests, ASubmittedJobIsListedActiveAndWaitsUntilDeactivated) {
    RunningServer server(SampleServer());
    Console console(server->NcpPort());
    ASSERT_TRUE(console.requests.RequestConnect("FS1"));
    EXPECT_EQ(console.requests.NlmPassword.Str(), "SECRET");
    EXPECT_TRUE(console.requests.AccessMonitoringSupported);

    JobRecord daily = Job("Daily scan");
    ASSERT_TRUE(console.requests.SubmitJobRequest(daily));
    // After the submit the caller's own record holds the checksum that fits its bytes.
    EXPECT_EQ(daily.Checksum(), daily.ComputeChecksum());

    nlm::JobResult result;
    ASSERT_TRUE(console.requests.RequestJobResult(daily, result));
    EXPECT_EQ(result.code, nlm::JobResult::kWaitingToStart);

    // The first reply predates the job, so only a new connect can list it.
    ASSERT_TRUE(console.requests.RequestConnect("FS1"));
    JobRecord other = Job("Other");
    std::array<JobRecord*, 2> jobs{&daily, &other};
    NlmRequests::RefreshSubmittedFlags(*console.requests.LastConnectReply(), jobs);
    EXPECT_EQ(daily.Submitted(), 1);
    EXPECT_EQ(other.Submitted(), 0);

    ASSERT_TRUE(console.requests.DeactivateJobRequest(daily));
    ASSERT_TRUE(console.requests.RequestConnect("FS1"));
    NlmRequests::RefreshSubmittedFlags(*console.requests.LastConnectReply(), jobs);
    EXPECT_EQ(daily.Submitted(), 0);
}

TEST(NlmRequests, ARecordWithAWrongChecksumGetsNoReplyAndIsNotStored) {
    RunningServer server(SampleServer());
    Console console(server->NcpPort());
    ASSERT_TRUE(console.requests.RequestConnect("FS1"));
    JobRecord bad = Job("Bad");
    // The cast wraps 65535 + 1 to 0, which still differs from the right checksum.
    bad.SetChecksum(static_cast<std::uint16_t>(bad.ComputeChecksum() + 1));
    // The record goes straight through the link, because SubmitJobRequest would leave it with a
    // matching checksum.
    EXPECT_FALSE(console.link.NlmSend(nlm::kSubmit, JobRecord::kSize, bad.bytes));
    // This connect also shows that the link still works after a request that got no reply.
    ASSERT_TRUE(console.requests.RequestConnect("FS1"));
    EXPECT_EQ(NlmRequests::ExtractNlmPassword(*console.requests.LastConnectReply()).Str(), "SECRET");
    EXPECT_EQ((*console.requests.LastConnectReply())[0], ';');  // still no active job
    const auto log = server.Log();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& l) { return l.find("checksum") != std::string::npos; }));
}

TEST(NlmRequests, AFailedConnectKeepsTheNewBufferAndItsMarkerSearch) {
    RunningServer server(SampleServer());
    Console console(server->NcpPort());
    ASSERT_TRUE(console.requests.RequestConnect("FS1"));
    EXPECT_TRUE(console.requests.AccessMonitoringSupported);
    server.Stop();
    EXPECT_FALSE(console.requests.RequestConnect("FS1"));
    EXPECT_NE(console.requests.LastConnectReply(), nullptr);
    // The marker is looked for in the failed attempt's buffer, which has none, so the flag from
    // the first connect does not linger.
    EXPECT_FALSE(console.requests.AccessMonitoringSupported);
    EXPECT_EQ(console.requests.NlmPassword.Str(), "SECRET");  // a failed connect sets no password
}

// A Now job as the console submits it, due at once: its minute passed a minute ago.
JobRecord JobDueNow(std::string_view description, std::string_view startPath, std::string_view logFile) {
    JobRecord job = Job(description);
    job.SetStartPath(startPath);
    job.SetLogFile(logFile);
    job.SetFrequency(JobRecord::kNow);
    const DateTime now = server::RealServerClock().LocalNow();
    // Going through a second number lets the step back cross an hour or a day: 00:00:30 becomes
    // 23:59:30 of the day before.
    SetJobSchedule(job, server::FromSecondNumber(server::SecondNumber(now) - 60));
    return job;
}

// Polls every 10 ms. A request that fails or any code but kDoneOk means another round, until 20
// seconds are over. The ASSERT leaves only this helper, so the calling test goes on after a
// timeout.
void WaitUntilDone(NlmRequests& requests, const JobRecord& job) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    nlm::JobResult result;
    while (!requests.RequestJobResult(job, result) || result.code != nlm::JobResult::kDoneOk) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << job.Description().Str() << " did not finish";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

TEST(NlmRequests, DeletingALogRemovesOnlyALogTheNlmWroteAcrossARestart) {
    const qm::testing::TempDir temp;
    const auto root = std::filesystem::path(temp.Path());
    std::filesystem::create_directories(root / "sys" / "apps");
    std::filesystem::create_directories(root / "sys" / "qm");
    std::filesystem::create_directories(root / "state");
    std::ofstream(root / "sys" / "apps" / "wp.exe") << "MZ program";
    std::ofstream(root / "outside.log") << "keep";
    auto d = SampleServer();
    d.volumes.push_back({"SYS", (root / "sys").string()});
    // Both servers below get this directory, which is how the second one can know the logs the
    // first one wrote.
    d.stateDirectory = (root / "state").string();
    const JobRecord daily = JobDueNow("Daily", "QM", "DAILY.LOG");
    const JobRecord replaced = JobDueNow("Replaced", "QM", "OTHER.LOG");
    {
        RunningServer server(d);
        Console console(server->NcpPort());
        ASSERT_TRUE(console.requests.RequestConnect("FS1"));
        // A record that names a program as its log: the NLM never wrote it, so it stays.
        JobRecord program = Job("Program");
        program.SetStartPath("APPS");
        program.SetLogFile("WP.EXE");
        EXPECT_FALSE(console.requests.DeleteLogRequest(program));
        const auto log = server.Log();
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& l) {
            return l == "delete log: SYS:\\APPS\\WP.EXE refused: not a log this NLM wrote";
        }));
        JobRecord escape = Job("Escape");
        // From SYS:\QM two steps up lead to the directory above the volume, where outside.log
        // lies.
        escape.SetStartPath("QM\\..\\..");
        escape.SetLogFile("OUTSIDE.LOG");
        EXPECT_FALSE(console.requests.DeleteLogRequest(escape));

        for (const JobRecord& job : {daily, replaced}) {
            // The submit writes to its record, so it gets a copy and the originals stay const.
            JobRecord sent = job;
            ASSERT_TRUE(console.requests.SubmitJobRequest(sent));
            WaitUntilDone(console.requests, sent);
        }
        ASSERT_TRUE(std::filesystem::exists(root / "sys" / "qm" / "DAILY.LOG"));
        // Another file put where a written log was is not that log.
        std::filesystem::remove(root / "sys" / "qm" / "OTHER.LOG");
        // The old log was removed first. Writing over it would have kept the same host file with
        // new contents.
        std::ofstream(root / "sys" / "qm" / "OTHER.LOG") << "a user's file";
        EXPECT_FALSE(console.requests.DeleteLogRequest(replaced));
    }
    // The first server ended with its block, so this one knows only what was saved.
    RunningServer server(d);
    Console console(server->NcpPort());
    ASSERT_TRUE(console.requests.RequestConnect("FS1"));
    EXPECT_TRUE(console.requests.DeleteLogRequest(daily));
    EXPECT_FALSE(std::filesystem::exists(root / "sys" / "qm" / "DAILY.LOG"));
    EXPECT_TRUE(console.requests.DeleteLogRequest(daily));  // gone: answered
    EXPECT_FALSE(console.requests.DeleteLogRequest(replaced));

    EXPECT_EQ(Read(root / "sys" / "apps" / "wp.exe"), "MZ program");
    EXPECT_EQ(Read(root / "sys" / "qm" / "OTHER.LOG"), "a user's file");
    EXPECT_EQ(Read(root / "outside.log"), "keep");
}

TEST(NlmRequests, JobsSurviveARestartOfTheServer) {
    const qm::testing::TempDir temp;
    const auto state = std::filesystem::path(temp.Path()) / "qm_restart_state";
    std::filesystem::create_directories(state);
    auto d = SampleServer();
    d.stateDirectory = state.string();
    {
        RunningServer server(d);
        Console console(server->NcpPort());
        ASSERT_TRUE(console.requests.RequestConnect("FS1"));
        JobRecord job = Job("Kept");
        // The job has no schedule and is still waiting when the server stops, so it should be
        // listed again.
        ASSERT_TRUE(console.requests.SubmitJobRequest(job));
    }
    RunningServer server(d);
    Console console(server->NcpPort());
    ASSERT_TRUE(console.requests.RequestConnect("FS1"));
    const auto& reply = *console.requests.LastConnectReply();
    // The string stops at the first zero, which is the end of the password; what follows it is not
    // compared.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply.data())), "Kept,;SECRET");
    EXPECT_FALSE(std::filesystem::exists(state / "JOBS.DAT.tmp"));
}

}  // namespace
}  // namespace qm
