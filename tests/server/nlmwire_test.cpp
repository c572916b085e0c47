// qmserver doing the work behind the console's requests: a real server on loopback, asked
// through the console's own NlmLink and NlmRequests, on a virtual server clock.
#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "nlmsite.h"
#include "support/childprocess.h"
#include "support/testkeys.h"
#include "wire/ncplite.h"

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


// Follows a job from its submission through a scan seen running to its log, asking for the result
// over the wire at each stage. The virtual clock stands still while the scan runs, so the
// finishing time can be compared exactly.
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
    // Plus(kStart, 90) is 09:01:30, but the schedule words go no finer than the minute, so the job
    // is due at 09:01:00. That is why moment is kStart plus 60 seconds and not plus 90.
    JobRecord job = ScanJob("Now scan", JobRecord::kNow, Plus(kStart, 30 + 60));
    ASSERT_TRUE(console.requests.SubmitJobRequest(job));
    WaitForATick(server);
    // Asked while the clock still reads 09:00:00. Once it has moved, the scan could start before
    // the first question and the waiting code would be missed.
    const std::uint16_t first = console.Result(job).code;

    // The clock moves before the wake, so that the tick that follows already finds the job due.
    site.clock.AdvanceSeconds(60);
    server->Wake();
    nlm::JobResult result;
    // The code read before the clock moved seeds the list. Repeated codes are stored once, so
    // however often the server is asked during the scan, the list comes to waiting, working, done.
    const auto seen = console.ResultsUntilFinished(job, result, {first});
    EXPECT_EQ(seen, (std::vector<std::uint16_t>{nlm::JobResult::kWaitingToStart, nlm::JobResult::kWorking,
                                                nlm::JobResult::kDoneOk}));
    EXPECT_EQ(result.finished, moment);
    // The three files are EICAR.COM, CLEAN.EXE and the sparse BIG.COM of 256 MiB. One of them is
    // infected and the job leaves it where it is, so viruses found and files left are both 1.
    EXPECT_EQ(result.filesScanned, 3);
    EXPECT_EQ(result.virusesFound, 1);
    EXPECT_EQ(result.filesLeft, 1);

    // ReadLog builds the path as the console's viewer does and opens it through the workstation's
    // files, so a log written to another directory would come back as no log at all.
    const auto log = site.ReadLog(job);
    ASSERT_TRUE(log) << ConsoleLogPath(job);
    EXPECT_NE(log->find("SYS:\\USERS\\BOB\\EICAR.COM  infected with EICAR-Test-File.UNOFFICIAL - left in place\r\n"),
              std::string::npos)
        << *log;
    // A file without a finding adds to the count but gets no line of its own.
    EXPECT_EQ(log->find("CLEAN.EXE"), std::string::npos);
}

// Deactivation has to reach both the schedule and the result: the job must not start at its
// moment, and its name must no longer be known.
TEST(NlmWire, DeactivatedJobDoesNotRun) {
    Site site;
    site.tree.Write("SYS/USERS/BOB/EICAR.COM", kEicar);
    RunningServer server(site.Description(), site.clock);
    Console console(server);
    JobRecord job = ScanJob("Once scan", JobRecord::kOnce, Plus(kStart, 300));
    ASSERT_TRUE(console.requests.SubmitJobRequest(job));
    ASSERT_TRUE(console.requests.DeactivateJobRequest(job));
    // The job was due at 09:05:00, 300 seconds after the start; 301 seconds put the clock one
    // second past it, where an active job would run.
    site.clock.AdvanceSeconds(301);
    WaitForATick(server);
    EXPECT_EQ(console.Result(job).code, nlm::JobResult::kUnknownJob);  // its result left with it
    // ReadLog gives an empty optional when the file can't be opened, so this shows that no run has
    // made a log.
    EXPECT_FALSE(site.ReadLog(job));
}

// The site with its clock and directories outlives both servers, and the state directory is what
// carries the job and its result from the first to the second.
TEST(NlmWire, RestartKeepsTheJobsAndTheirResults) {
    Site site;
    site.tree.Write("SYS/USERS/BOB/EICAR.COM", kEicar);
    JobRecord job = ScanJob("Now scan", JobRecord::kNow, Plus(kStart, 60));
    nlm::JobResult before;
    {
        // The inner block ends the console and then this server before another one starts on the
        // same state directory.
        RunningServer server(site.Description(), site.clock);
        Console console(server);
        ASSERT_TRUE(console.requests.SubmitJobRequest(job));
        site.clock.AdvanceSeconds(60);
        server->Wake();
        console.ResultsUntilFinished(job, before);
        ASSERT_EQ(before.code, nlm::JobResult::kDoneOk);
    }
    // A trap for a second run: it would scan two files and find two viruses instead of one, and
    // the comparison with the earlier result would fail.
    site.tree.Write("SYS/USERS/BOB/SECOND.COM", kEicar);
    RunningServer server(site.Description(), site.clock);
    // Gives the new server a whole tick in which it could wrongly start the job again, before the
    // result is asked for.
    WaitForATick(server);
    Console console(server);
    // The reply is read as text up to its first zero byte. The job's description is followed by a
    // comma, and a semicolon comes before the last part; with no active job the text is ";SECRET"
    // alone.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(console.requests.LastConnectReply()->data())),
              "Now scan,;SECRET");
    const nlm::JobResult after = console.Result(job);
    EXPECT_EQ(after, before);  // kept, and the run it had made is not made again
}

// The job is due at 09:10 and the server is down at that moment. A start 50 minutes late still
// makes the run; one 61 minutes late leaves the job waiting.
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
        // The clock is set between the two servers, so neither of them sees 09:10 itself. With 50
        // minutes it reads 10:00:00, with 61 minutes 10:11:00.
        site.clock.Set(Plus(kStart, 600 + c.downMinutes * 60));
        RunningServer server(site.Description(), site.clock);
        WaitForATick(server);
        Console console(server);
        nlm::JobResult result = console.Result(job);  // a due job is working once a tick is over
        // Only a working job is waited for. A job that is rightly still waiting would keep
        // ResultsUntilFinished asking until its deadline of 60 seconds.
        if (result.code == nlm::JobResult::kWorking) console.ResultsUntilFinished(job, result);
        EXPECT_EQ(result.code, c.want) << c.downMinutes;
        // A job that has not run has found nothing, so the count must be 0 in the late case; the 1
        // shows that the run at start really scanned the volume.
        EXPECT_EQ(result.virusesFound, c.want == nlm::JobResult::kDoneOk ? 1 : 0) << c.downMinutes;
    }
}

// The gate holds the run of "A scan" open, so that the single scanner is taken for as long as the
// test needs and nothing depends on how fast a scan is.
TEST(NlmWire, WithOneScannerAJobDueWhileAnotherWalksWaitsUntilItIsDone) {
    Site site;
    site.tree.Write("SYS/USERS/BOB/EICAR.COM", kEicar);
    auto description = site.Description();
    description.scanners = 1;
    RunningServer server(description, site.clock);
    RunGate gate("A scan");
    // The hook must be in place before the jobs fall due, or A could be through before the gate
    // can hold it.
    server->Worker().HoldRunsWith(gate.Hook());
    Console console(server);
    JobRecord a = ScanJob("A scan", JobRecord::kNow, Plus(kStart, 60));
    JobRecord b = ScanJob("B scan", JobRecord::kNow, Plus(kStart, 60));
    ASSERT_TRUE(console.requests.SubmitJobRequest(a));
    ASSERT_TRUE(console.requests.SubmitJobRequest(b));
    site.clock.AdvanceSeconds(60);
    server->Wake();
    // Returns once a run has begun. From here on A is known to hold the scanner, and the list
    // shows that B, due at the same moment, has not begun.
    ASSERT_EQ(gate.WaitForRuns(1), std::vector<std::string>{"A scan"});
    // Five seconds more and a whole tick give the server another chance to start B; it must still
    // be waiting although its moment has passed.
    site.clock.AdvanceSeconds(5);
    WaitForATick(server);
    EXPECT_EQ(console.Result(a).code, nlm::JobResult::kWorking);
    EXPECT_EQ(console.Result(b).code, nlm::JobResult::kWaitingToStart);

    gate.Open();
    nlm::JobResult result;
    // Waiting for B is enough: with one scanner B can't begin before A is done, so A's result is
    // asked for just once below.
    console.ResultsUntilFinished(b, result);
    EXPECT_EQ(result.code, nlm::JobResult::kDoneOk);
    EXPECT_EQ(result.virusesFound, 1);
    EXPECT_EQ(console.Result(a).code, nlm::JobResult::kDoneOk);
    // The order of the runs is that of the submissions.
    EXPECT_EQ(gate.WaitForRuns(2), (std::vector<std::string>{"A scan", "B scan"}));
}

// Both jobs have the description "Now scan", so the second submission takes the place of the first
// while the first one's scan is held at the gate. The two start paths hold one and two infected
// files, which tells the runs apart by their counts.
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
    // The result now belongs to the resubmitted job, so it must say waiting even though the older
    // scan is still running under the same description.
    EXPECT_EQ(console.Result(second).code, nlm::JobResult::kWaitingToStart);
    // The clock now reads 09:02:00, the second job's moment. It stays waiting, as the scan of the
    // first job has not ended.
    site.clock.AdvanceSeconds(60);
    WaitForATick(server);
    EXPECT_EQ(console.Result(second).code, nlm::JobResult::kWaitingToStart);

    gate.Open();
    nlm::JobResult result;
    console.ResultsUntilFinished(second, result);
    EXPECT_EQ(result.code, nlm::JobResult::kDoneOk);
    // Two files scanned and two viruses found can come only from ANN's directory; BOB's holds a
    // single infected file.
    EXPECT_EQ(result.filesScanned, 2);
    EXPECT_EQ(result.virusesFound, 2);
    EXPECT_NE(site.ReadLog(first).value_or("").find("Finished "), std::string::npos);  // the first scan ended whole
    // The logs have the same file name but lie in the start paths of their jobs, so the second run
    // has not overwritten the log of the first.
    EXPECT_NE(site.ReadLog(second).value_or("").find("ANN\\TWO.COM  infected"), std::string::npos);
}

TEST(NlmWire, DeletingTheLogRemovesTheFileTheViewerShowsAndNothingOutsideTheVolume) {
    Site site;
    // Has the same file name as the job's log but lies in the root of SYS:, while the job's own is
    // in USERS\BOB. A deletion that went by the name without the start path would take the wrong
    // file.
    site.tree.Write("SYS/QM000001.LOG", "another job's log\r\n");
    site.tree.Write("SYS/USERS/BOB/CLEAN.COM", "clean");
    site.tree.Write("OUTSIDE.LOG", "keep");
    // The link itself lies inside the volume and its target outside, so a check of the path's text
    // alone would let it through.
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
    // The log was read just before, so the failure to read it after this request is the deletion's
    // work.
    EXPECT_TRUE(console.requests.DeleteLogRequest(job));
    EXPECT_FALSE(site.ReadLog(job));
    EXPECT_TRUE(site.tree.Exists("SYS/QM000001.LOG"));

    // Refused: no reply, so the console does not call the log deleted.
    JobRecord escape = ScanJob("Escape", JobRecord::kDaily, kStart);
    // From SYS: the path leads to ..\OUTSIDE.LOG, a file that exists next to the volume's
    // directory. The refusal therefore can't be a mere "no such file".
    escape.SetStartPath("..");
    escape.SetLogFile("OUTSIDE.LOG");
    EXPECT_FALSE(console.requests.DeleteLogRequest(escape));
    JobRecord linked = ScanJob("Linked", JobRecord::kDaily, kStart);
    linked.SetStartPath("\\");
    linked.SetLogFile("LINKED.LOG");
    EXPECT_FALSE(console.requests.DeleteLogRequest(linked));
    // Reading the content shows that the file was neither removed nor emptied, by way of the path
    // or of the link.
    EXPECT_EQ(site.tree.Read("OUTSIDE.LOG"), "keep");
}

TEST(NlmWire, AccessMonitoringJobIsRefusedWithoutAccessMonitoring) {
    Site site;
    RunningServer server(site.Description(false), site.clock);
    Console console(server);
    EXPECT_FALSE(console.requests.AccessMonitoringSupported);
    JobRecord job = AccessMonitoringJob("FS1");
    EXPECT_FALSE(console.requests.SubmitJobRequest(job));
    // Connects again to get a fresh reply: the one from the console's construction dates from
    // before the refused submission and could not show whether the job was taken after all.
    ASSERT_TRUE(console.requests.RequestConnect("FS1"));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(console.requests.LastConnectReply()->data())), ";SECRET");
    // The console learns only that its request failed; the reason is in the server's log.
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
    // The line about watching is the sign that the watches are set. A file written earlier could
    // go unnoticed, and the test would then fail by chance.
    ASSERT_TRUE(WaitFor([&] { return site.tree.Read(kMonitoringLog).find(kWatching) != std::string::npos; }));

    site.tree.Write("SYS/USERS/DROP.EXE", "MZ" + kEicar);
    std::string log;
    // Asks up to 500 times with 10 ms between, about five seconds, as the file is scanned some
    // time after it is written. The log is read by the viewer's path, not straight from the tree.
    for (int i = 0; i < 500 && log.find("DROP.EXE") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        log = site.ReadLog(job).value_or("");
    }
    EXPECT_NE(log.find("SYS:\\USERS\\DROP.EXE  infected with EICAR-Test-File.UNOFFICIAL - left in place\r\n"), std::string::npos)
        << ConsoleLogPath(job) << ": " << log;
    const nlm::JobResult result = console.Result(job);
    // Monitoring goes on after a finding, so its code stays at working while the counts grow.
    // ResultsUntilFinished would run to its deadline here.
    EXPECT_EQ(result.code, nlm::JobResult::kWorking);
    EXPECT_EQ(result.virusesFound, 1);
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
    // The mask *.* together with an empty second one brings in names such as .QMSCAN.1234.0, which
    // have no program extension.
    job.SetFileMask(1, "*.*");
    job.SetFileMask(2, "");
    ASSERT_TRUE(console.requests.SubmitJobRequest(job));
    site.clock.AdvanceSeconds(60);
    server->Wake();
    nlm::JobResult result;
    console.ResultsUntilFinished(job, result);
    // One for each of the four names; a name passed over as a temporary would lower the count, and
    // the loop below tells which one it was.
    EXPECT_EQ(result.virusesFound, 4);
    const std::string log = site.ReadLog(job).value_or("");
    for (const std::string& name : names)
        EXPECT_NE(log.find("SYS:\\USERS\\BOB\\" + name + "  infected with "), std::string::npos) << name << "\n" << log;

    JobRecord monitoring = AccessMonitoringJob("FS1");
    ASSERT_TRUE(console.requests.SubmitJobRequest(monitoring));
    ASSERT_TRUE(WaitFor([&] { return site.tree.Read(kMonitoringLog).find(kWatching) != std::string::npos; }));
    // Written after the watching line has appeared, so it is the monitoring and not the finished
    // job that has to find it.
    site.tree.Write("SYS/USERS/.QMSCAN.DROP.EXE", "MZ" + kEicar);
    EXPECT_TRUE(WaitFor([&] {
        return site.tree.Read(kMonitoringLog).find("SYS:\\USERS\\.QMSCAN.DROP.EXE  infected with ") != std::string::npos;
    })) << site.tree.Read(kMonitoringLog);
}

// The lines of a results file.
std::vector<std::string> ResultLines(const Site& site) {
    // The file is read whole and then split, so the lines come from one reading. The line break at
    // the end adds no empty entry, and an empty file gives no lines.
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
        // A hundred jobs come and go beside one that stays. Were their results kept, the file
        // would hold 101 lines instead of one.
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
        // Each round adds one well-formed line for a job that is not stored and one damaged line,
        // 100 in all, with none for the fifty stored jobs. A space in a description is written as
        // %20.
        results += "result 1 2024-3-6-2-0-0 4 0 0 - =Gone%20" + std::to_string(i) + "\nresult damaged\n";
    }
    {
        // The jobs go straight into the state directory while no server runs on it. The checks at
        // the end expect these fifty and no longer "Kept" from the first half.
        server::JobStore store(site.tree.Path("STATE").string());
        std::string error;
        for (const JobRecord& job : stored) ASSERT_TRUE(store.Submit(job, error)) << error;
    }
    site.tree.Write("STATE/RESULTS.QMS", results);
    // Without IN_NONBLOCK the reading loop below would hang once the queued events are used up;
    // with it, read returns -1 and the loop ends.
    const host::UniqueFd events(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    // Counts files renamed into the directory, which is how a rewritten results file arrives
    // there. The watch is set after the test's own write and before the server starts, so that the
    // start is seen whole.
    ASSERT_GE(::inotify_add_watch(events.Get(), site.tree.Path("STATE").c_str(), IN_MOVED_TO), 0);
    RunningServer server(site.Description(), site.clock);
    int rewrites = 0;
    // The buffer is read as inotify_event structures, so it needs their alignment, which a plain
    // char array doesn't promise.
    alignas(inotify_event) char buffer[65536];
    for (ssize_t n; (n = ::read(events.Get(), buffer, sizeof buffer)) > 0;)
        for (char* p = buffer; p < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(p);
            // The name is there only when len is above 0, and it is padded with zero bytes, at the
            // first of which the string ends. Other files renamed into the directory add 0.
            rewrites += event->len > 0 && std::string(event->name) == server::NlmWorker::kResultsFileName;
            // Events vary in length: the fixed part is followed by len bytes of name, and the next
            // event begins right after them.
            p += sizeof(inotify_event) + event->len;
        }
    EXPECT_EQ(rewrites, 1);
    const auto lines = ResultLines(site);
    // The fifty stored jobs have a line each although the file held none for them; the damaged
    // lines and the results of jobs gone have left.
    EXPECT_EQ(lines.size(), stored.size());
    for (const std::string& line : lines) EXPECT_NE(line.find(" =Stored%20"), std::string::npos) << line;
}

// The log lies in the tree that is marked and then checked, and the second run adds to it. If it
// were treated as one of the files, the job would report its own writing as a change.
TEST(NlmWire, MarkThenCheckOfATreeHoldingTheJobsOwnLogFindsNothingChanged) {
    Site site;
    site.tree.Write("SYS/USERS/BOB/A.COM", "program");
    site.tree.Write("SYS/USERS/BOB/B.EXE", "another program");
    RunningServer server(site.Description(), site.clock);
    Console console(server);
    nlm::JobResult result;
    std::int64_t at = 0;
    for (std::uint8_t operation : {JobRecord::kMarkIntegrity, JobRecord::kCheckIntegrity}) {
        // The marking is due at 09:01 and the check at 09:02, as the clock advances by the same 60
        // seconds in each round.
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
        // A.COM and B.EXE. The empty masks would take in the log too, so a count of 3 would mean
        // that it was not passed over.
        EXPECT_EQ(result.filesScanned, 2) << int{operation};
    }
    // The result is overwritten in each round, so these are the counts of the check, not of the
    // marking.
    EXPECT_EQ(result.virusesFound, 0);
    EXPECT_EQ(result.filesLeft, 0);
    const std::string log = site.tree.Read("SYS/USERS/BOB/QM000001.LOG");
    EXPECT_EQ(log.find("since marked"), std::string::npos) << log;
}

TEST(NlmWire, AccessMonitoringWatchesATreeTo128LevelsAndLogsWhereItStops) {
    Site site;
    // A chain of 200 directories: SYS:\DEEP is level 1, each D one more.
    std::vector<std::string> level{"SYS/DEEP"};
    while (level.size() < 200) level.push_back(level.back() + "/D");
    // Creating the deepest directory makes the levels above it as well. Since level[0] is level 1,
    // level[n] is level n + 1.
    std::filesystem::create_directories(site.tree.Path(level.back()));
    RunningServer server(site.Description(), site.clock);
    Console console(server);
    JobRecord job = AccessMonitoringJob("FS1");
    const auto submitted = std::chrono::steady_clock::now();
    ASSERT_TRUE(console.requests.SubmitJobRequest(job));
    ASSERT_TRUE(WaitFor([&] { return site.tree.Read(kMonitoringLog).find(kWatching) != std::string::npos; }));
    // Measured in real time, not on the virtual clock: setting the watches must not hold things up
    // even on a deep tree.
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
    // level[99] is level 100 and watched, level[149] is level 150 and is not. The unwatched file
    // is written first, so waiting for the other one is enough.
    site.tree.Write(level[99] + "/DEEP.EXE", "MZ" + kEicar);
    ASSERT_TRUE(WaitFor([&] { return console.Result(job).virusesFound >= 1; }));
    EXPECT_EQ(console.Result(job).virusesFound, 1);
}

}  // namespace
}  // namespace qm
