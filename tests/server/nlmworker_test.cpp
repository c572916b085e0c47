/*
 * Runs NlmWorker directly, without a network or a console, on volumes and a state directory in a
 * temporary tree. A test builds a worker on the shared Server, submits jobs, moves the virtual
 * clock, and calls Tick to start what is due and WaitIdle to let it end. It then checks the result
 * by the job's description, and the logs and messages as files. A restart is played by building
 * another worker on the same Server, whose tree and clock live on, and calling Load.
 */
#include "server/jobs/nlmworker.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <system_error>
#include <sstream>
#include <thread>

#include "support/testsignatures.h"
#include "volumefixture.h"

namespace qm::server {
namespace {

using testing::kEicar;
using testing::RunGate;
using testing::ScanJob;
using testing::TempTree;

// One minute before 02:00, the moment of the jobs that Daily makes, so that a single step of the
// clock makes them due.
constexpr DateTime kStart{2024, 3, 7, 1, 59, 0};

// What outlives a worker: the tree, the clock and the settings. Tests declare it before their
// workers, so that it is destroyed after them and the directories are still there when a worker
// stops. Settings are changed before the worker that is to use them is built.
struct Server {
    TempTree tree;
    VirtualServerClock clock{kStart};
    NlmWorkerSettings settings;

    Server() {
        for (const char* d : {"SYS", "VOL1", "STATE"}) std::filesystem::create_directories(tree.Path(d));
        // The keys carry the colon of the volume names that jobs use; the directories behind them
        // do not.
        settings.volumes["SYS:"] = tree.Path("SYS").string();
        settings.volumes["VOL1:"] = tree.Path("VOL1").string();
        settings.stateDirectory = tree.Path("STATE").string();
        settings.accessMonitoring = true;
        settings.engine = qm::testing::TestEngine();
    }
    // A daily job at 02:00, its moment reached by advancing the clock a minute.
    static JobRecord Daily(const std::string& description = "Daily scan") {
        // Results, deactivation and the list of active jobs go by the description, so jobs that
        // are to live side by side need different ones.
        JobRecord job = ScanJob(description);
        job.SetScheduleHour(2);
        job.SetScheduleMinute(0);
        return job;
    }
    // The order matters: Tick starts what is due by the clock as it stands, and WaitIdle returns
    // when the runs have ended. From kStart the first call reaches 02:00:00, the finishing time
    // that the tests expect.
    void RunDue(NlmWorker& nlm) {
        clock.AdvanceSeconds(60);
        nlm.Tick();
        nlm.WaitIdle();
    }
};

// A job the worker takes: stored and active.
void Submit(NlmWorker& nlm, const JobRecord& job) {
    std::string error;
    // A failed ASSERT leaves this helper but not the test that called it, which goes on with its
    // next line.
    ASSERT_TRUE(nlm.Submit(job, error)) << error;
}

// The next start: the stored jobs restored.
void Load(NlmWorker& nlm) {
    std::string error;
    // Brings back the stored jobs. Earlier results don't need it: a new worker answers for them
    // before Load is called.
    ASSERT_TRUE(nlm.Load(error)) << error;
}

// The file access monitoring job as the console makes it.
JobRecord MonitoringJob() {
    JobRecord job;
    job.SetDescription("FILE ACCESS MONITORING");
    // The asterisk stands for the volumes together; the log of such a job goes to SYS:, for
    // monitoring into its QM directory.
    job.SetVolume("*");
    job.SetStartPath("\\");
    job.SetLogFile("QMACCESS.LOG");
    job.SetAppendLog(1);
    job.SetAction(JobRecord::kScanOnly);
    job.SetQuickScan(1);
    job.SetDirMode(1);
    job.SetFileMode(1);
    // Masks are numbered from 1, hence the increment before use: *.COM becomes mask 1 and *.OVL
    // mask 4.
    for (int i = 0; const char* mask : {"*.COM", "*.EXE", "*.SYS", "*.OVL"}) job.SetFileMask(++i, mask);
    job.SetOperation(JobRecord::kScanPrograms);
    return job;
}

TEST(NlmWorker, ResultGoesFromWaitingToDoneWithTheCounts) {
    Server s;
    s.tree.Write("SYS/A.COM", kEicar);
    s.tree.Write("SYS/B.COM", kEicar);
    s.tree.Write("SYS/C.EXE", "clean");
    NlmWorker nlm(s.clock, s.settings);
    JobRecord job = Server::Daily();
    // Erasing takes both infected files away, which is why 2 viruses are found and 0 files are
    // left.
    job.SetAction(JobRecord::kEraseFile);
    Submit(nlm, job);
    EXPECT_EQ(nlm.ResultOf("Daily scan").code, JobResult::kWaitingToStart);
    nlm.Tick();  // 01:59: not yet
    nlm.WaitIdle();
    EXPECT_EQ(nlm.ResultOf("Daily scan").code, JobResult::kWaitingToStart);
    s.RunDue(nlm);

    // Fetched as raw bytes so that the test can check both the parsed result and single positions.
    // A mistake made alike in writing and in parsing would show only in the bytes.
    const ResultReplyBytes reply = nlm.Result("Daily scan");
    const JobResult result = nlm::ParseResultReply(reply);
    EXPECT_EQ(result.code, JobResult::kDoneOk);
    EXPECT_EQ(result.finished, (DateTime{2024, 3, 7, 2, 0, 0}));
    EXPECT_EQ(result.filesScanned, 3);
    EXPECT_EQ(result.virusesFound, 2);
    EXPECT_EQ(result.filesLeft, 0);
    EXPECT_EQ(reply[74], 1);
    // The year is sent low byte first: 2024 is 0x7E8, so this byte is 0xE8.
    EXPECT_EQ(reply[76], 2024 & 0xFF);
    EXPECT_EQ(reply[88], 3);
    EXPECT_EQ(nlm.ResultOf("Unknown job").code, JobResult::kUnknownJob);
}

TEST(NlmWorker, ResultsAndLastRunsSurviveARestart) {
    Server s;
    s.tree.Write("SYS/A.COM", kEicar);
    {
        NlmWorker nlm(s.clock, s.settings);
        Submit(nlm, Server::Daily());
        s.RunDue(nlm);
    }
    NlmWorker again(s.clock, s.settings);
    // Asked before Load, so the result comes from what the first worker left in the state
    // directory, not from a job already restored.
    JobResult result = again.ResultOf("Daily scan");
    EXPECT_EQ(result.code, JobResult::kDoneOk);
    EXPECT_EQ(result.virusesFound, 1);
    EXPECT_EQ(result.filesLeft, 1);
    // Restored at 02:01, the 02:00 run is known to be done: it does not run again.
    Load(again);
    // Makes a repeated run visible: it would scan 2 files instead of 1.
    s.tree.Write("SYS/B.COM", kEicar);
    // The clock still stands at the job's moment, so it is the remembered last run that keeps this
    // tick from starting it again.
    again.Tick();
    again.WaitIdle();
    EXPECT_EQ(again.ResultOf("Daily scan").filesScanned, 1);
}

// Three places for a log, each with three runs in turn: a new log, one that is added to and one
// that is started anew. A job on "*" has its log on SYS:. In the first case the infected file lies
// two directories below the start path, so the walk has to go down to it.
TEST(NlmWorker, LogLiesWhereTheViewerLooksAndAppendsOrStartsAnew) {
    struct Case { const char* volume; const char* startPath; const char* logAt; };
    for (auto c : std::initializer_list<Case>{{"SYS:", "\\", "SYS/QM000001.LOG"},
                                               {"VOL1:", "USERS\\BOB", "VOL1/USERS/BOB/QM000001.LOG"},
                                               {"*", "USERS\\BOB", "SYS/USERS/BOB/QM000001.LOG"}}) {
        Server s;
        s.tree.Write("SYS/USERS/BOB/A.COM", kEicar);
        s.tree.Write("VOL1/USERS/BOB/B.COM", kEicar);
        // The first run makes the log; it stays the NLM's when a line is put into it.
        for (std::uint8_t append : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{0}}) {
            // Puts a known line in place of the last run's text. It is skipped in the first round,
            // where no log exists yet.
            if (s.tree.Exists(c.logAt)) s.tree.Write(c.logAt, "earlier line\r\n");
            NlmWorker nlm(s.clock, s.settings);
            JobRecord job = Server::Daily();
            job.SetVolume(c.volume);
            job.SetStartPath(c.startPath);
            job.SetAppendLog(append);
            Submit(nlm, job);
            // Goes back to 01:59 after the last round ended at 02:00:00, so that the job falls due
            // again and the times in the log are the same in each round.
            s.clock.Set(kStart);
            s.RunDue(nlm);
            const std::string log = s.tree.Read(c.logAt);
            // True in the middle round alone: without appending, the earlier line must be gone,
            // and in the first round it was never there.
            EXPECT_EQ(log.starts_with("earlier line\r\n"), append == 1) << c.logAt;
            EXPECT_NE(log.find("Quillmar NLM job \"Daily scan\" started 2024-03-07 02:00:00\r\n"), std::string::npos)
                << log;
            EXPECT_NE(log.find("infected with EICAR-Test-File.UNOFFICIAL - left in place\r\n"), std::string::npos) << log;
            EXPECT_NE(log.find("Finished 2024-03-07 02:00:00: "), std::string::npos) << log;
            EXPECT_TRUE(log.ends_with(" infected files left in place\r\n")) << log;
        }
    }
}

TEST(NlmWorker, LongLogLinesAreCutTo255) {
    TempTree tree;
    // JobLog opens its file by name within a directory given as a descriptor, so the descriptor
    // has to stay open until Open is called.
    UniqueFd dir(::open(tree.Root().c_str(), O_RDONLY | O_DIRECTORY));
    JobLog log;
    std::string error;
    ASSERT_TRUE(log.Open(dir.Get(), "X.LOG", false, error));
    log.Line(std::string(300, 'a'));
    // The limit is on the text without its line end, so the file holds 257 bytes. It is read while
    // the log is still open, which shows that a line is written out at once.
    EXPECT_EQ(tree.Read("X.LOG"), std::string(255, 'a') + "\r\n");
    // A name that leads out of the directory is refused, here with the backslash of DOS paths.
    EXPECT_FALSE(log.Open(dir.Get(), "..\\X.LOG", false, error));
}

TEST(NlmWorker, MessagesGoToEachRecipientAndHostileNamesAreRefused) {
    Server s;
    s.tree.Write("SYS/A.COM", kEicar);
    NlmWorker nlm(s.clock, s.settings);
    JobRecord job = Server::Daily();
    job.SetSendMessage(1);
    job.SetRecipient(1, "ADMIN");
    // The name is put in capitals for the file, so the message is looked for in JOE.MSG.
    job.SetRecipient(2, "joe");
    // The same way out of the mail directory is tried with both kinds of slash. Recipient 3 is
    // left unset, and such a gap must not end the list.
    job.SetRecipient(4, "..\\..\\EVIL");
    job.SetRecipient(5, "../../EVIL");
    Submit(nlm, job);
    s.RunDue(nlm);
    for (const char* file : {"SYS/MAIL/ADMIN.MSG", "SYS/MAIL/JOE.MSG"}) {
        const std::string message = s.tree.Read(file);
        EXPECT_TRUE(message.starts_with("Job Daily scan: Finished 2024-03-07 02:00:00: 1 files scanned"))
            << file << ": " << message;
        EXPECT_TRUE(message.ends_with("\r\n"));
    }
    // Exactly the two good recipients: a refused name must not leave a file here under some
    // altered name either.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(s.tree.Path("SYS/MAIL")), {}), 2);
    // Two levels up from SYS/MAIL is the root of the tree, where such a message would have landed.
    EXPECT_FALSE(s.tree.Exists("EVIL.MSG"));
    EXPECT_NE(s.tree.Read("SYS/QM000001.LOG").find("Message to ../../EVIL not sent: recipient name refused"),
              std::string::npos);
}

TEST(NlmWorker, DeactivatedJobDoesNotRunAgain) {
    Server s;
    s.tree.Write("SYS/A.COM", kEicar);
    NlmWorker nlm(s.clock, s.settings);
    JobRecord job = ScanJob();
    job.SetFrequency(JobRecord::kHourly);
    job.SetScheduleMinute(30);
    Submit(nlm, job);
    std::string error;
    EXPECT_EQ(nlm.Deactivate("Daily scan", error), NlmWorker::Deactivation::kDeactivated);
    EXPECT_FALSE(nlm.IsActive("Daily scan"));
    // From 01:59 these 31 minutes lead to 02:30:00, the very minute in which the job would have
    // run.
    s.clock.AdvanceSeconds(31 * 60);
    nlm.Tick();
    nlm.WaitIdle();
    EXPECT_EQ(nlm.ResultOf("Daily scan").code, JobResult::kUnknownJob);  // its result left with it
    EXPECT_FALSE(s.tree.Exists("SYS/QM000001.LOG"));
}

// The job is set for minute 15. Submitted at 10:40 it has to wait until 11:15; submitted at
// 10:15:30 it is still within its minute and runs on the first tick.
TEST(NlmWorker, HourlyJobWaitsForItsMinuteUnlessSubmittedInIt) {
    struct Case { DateTime submitted; bool runsAtOnce; };
    for (auto c : {Case{{2024, 3, 7, 10, 40, 0}, false}, Case{{2024, 3, 7, 10, 15, 30}, true}}) {
        Server s;
        s.tree.Write("SYS/A.COM", kEicar);
        s.clock.Set(c.submitted);
        NlmWorker nlm(s.clock, s.settings);
        JobRecord job = ScanJob("Hourly scan");
        job.SetFrequency(JobRecord::kHourly);
        job.SetScheduleMinute(15);
        Submit(nlm, job);
        nlm.Tick();
        nlm.WaitIdle();
        // Compares two truths, so one line serves both cases: in the first one the code must be
        // something other than done.
        EXPECT_EQ(nlm.ResultOf("Hourly scan").code == JobResult::kDoneOk, c.runsAtOnce) << c.submitted.minute;
        // Both cases run at 11:15:00. For the second it is another run, which replaces the result
        // finished at 10:15:30.
        s.clock.Set({2024, 3, 7, 11, 15, 0});
        nlm.Tick();
        nlm.WaitIdle();
        EXPECT_EQ(nlm.ResultOf("Hourly scan").finished, (DateTime{2024, 3, 7, 11, 15, 0})) << c.submitted.minute;
    }
}

TEST(NlmWorker, AThreadThatCantBeMadeIsLoggedAndTriedAgain) {
    Server s;
    s.tree.Write("SYS/A.COM", kEicar);
    s.settings.scanners = 2;
    // One refusal for each of three tries: a try stops at the first thread it can't have. Were
    // both threads asked for each time, the constructor would use up two refusals and the first
    // tick would already get a thread.
    int refusals = 3;  // as under a task limit that is reached
    s.settings.startThread = [&](std::function<void()> body) {
        if (refusals > 0) {
            --refusals;
            // The same kind of exception that std::thread throws when the system can't give it a
            // thread.
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        return std::thread(std::move(body));
    };
    // Declared before the worker, whose log function writes into it, so that it is destroyed after
    // the worker.
    std::vector<std::string> log;
    s.settings.log = [&](const std::string& line) { log.push_back(line); };
    NlmWorker nlm(s.clock, s.settings);  // the first try
    Submit(nlm, Server::Daily());
    s.clock.AdvanceSeconds(60);
    for (int tick = 0; tick < 2; ++tick) {  // the second and third
        nlm.Tick();
        // Must return although a job is due, since without threads there is no run to wait for.
        nlm.WaitIdle();
        EXPECT_EQ(nlm.ResultOf("Daily scan").code, JobResult::kWaitingToStart);
    }
    nlm.Tick();  // both threads now
    nlm.WaitIdle();
    EXPECT_EQ(nlm.ResultOf("Daily scan").code, JobResult::kDoneOk);
    // Three tries failed but the failure is logged once; the second line tells of the recovery.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NE(log[0].find("can't be started"), std::string::npos) << log[0];
    EXPECT_EQ(log[1], "all 2 threads to run jobs are started");
}

TEST(NlmWorker, AfterACrashTheRunThatWalkedAndTheOneWaitingForASlotBothRunAgain) {
    Server s;
    s.tree.Write("SYS/A.COM", kEicar);
    s.settings.scanners = 1;
    // This worker is not ended: its run is held at the gate while another worker reads the same
    // directory, so the files are as they stand in the middle of a run.
    NlmWorker crashed(s.clock, s.settings);
    RunGate gate("A scan");
    crashed.HoldRunsWith(gate.Hook());
    Submit(crashed, Server::Daily("A scan"));
    // Due together with A, but the one scanner is taken, so this job has no run yet when the crash
    // comes.
    Submit(crashed, Server::Daily("B scan"));
    s.clock.AdvanceSeconds(60);
    crashed.Tick();
    ASSERT_EQ(gate.WaitForRuns(1).size(), 1u);

    // The state directory as the crash leaves it, read by the next start.
    s.clock.AdvanceSeconds(600);
    NlmWorker restarted(s.clock, s.settings);
    // A had begun, so its result is a failure dated at the restart: 02:00 plus 600 seconds is
    // 02:10:00. B had not begun and simply waits on.
    EXPECT_EQ(restarted.ResultOf("A scan").code, JobResult::kFailed);
    EXPECT_EQ(restarted.ResultOf("A scan").finished, (DateTime{2024, 3, 7, 2, 10, 0}));
    EXPECT_EQ(restarted.ResultOf("B scan").code, JobResult::kWaitingToStart);
    // With the jobs restored, the tick runs both, ten minutes after their moment. The gate was
    // hooked to the first worker only, so nothing holds these runs.
    Load(restarted);
    restarted.Tick();
    restarted.WaitIdle();
    for (const char* description : {"A scan", "B scan"})
        EXPECT_EQ(restarted.ResultOf(description).code, JobResult::kDoneOk) << description;
}

TEST(NlmWorker, AccessMonitoringScansANewlyWrittenInfectedFile) {
    Server s;
    std::filesystem::create_directories(s.tree.Path("SYS/USERS"));
    NlmWorker nlm(s.clock, s.settings);
    Submit(nlm, MonitoringJob());
    // True right after the submission: monitoring starts with it and needs neither a moment nor a
    // tick.
    ASSERT_TRUE(nlm.IsMonitoring());
    EXPECT_EQ(nlm.ResultOf("FILE ACCESS MONITORING").code, JobResult::kWorking);

    const std::string logPath = "SYS/QM/QMACCESS.LOG";
    const auto waitForLog = [&](const std::string& text) {
        for (int i = 0; i < 500 && s.tree.Read(logPath).find(text) == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Reads once more after the loop, so text that arrived during the last pause still counts.
        return s.tree.Read(logPath).find(text) != std::string::npos;
    };
    // The four are the roots of SYS: and VOL1:, SYS:\USERS and SYS:\QM, where the log lies.
    ASSERT_TRUE(waitForLog("File access monitoring watches 4 directories\r\n")) << s.tree.Read(logPath);
    std::filesystem::create_directories(s.tree.Path("SYS/USERS/NEW"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the new directory is watched by then
    s.tree.Write("SYS/USERS/NEW/DROP.EXE", kEicar);
    s.tree.Write("VOL1/CLEAN.TXT", kEicar);  // not one of the masks
    ASSERT_TRUE(waitForLog("DROP.EXE"));
    const std::string log = s.tree.Read(logPath);
    EXPECT_NE(log.find("SYS:\\USERS\\NEW\\DROP.EXE  infected with EICAR-Test-File.UNOFFICIAL - left in place\r\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("CLEAN.TXT"), std::string::npos);
    EXPECT_EQ(nlm.ResultOf("FILE ACCESS MONITORING").virusesFound, 1);
    std::string error;
    EXPECT_EQ(nlm.Deactivate("FILE ACCESS MONITORING", error), NlmWorker::Deactivation::kDeactivated);
    EXPECT_FALSE(nlm.IsMonitoring());
    // Read straight after Deactivate without waiting, so the closing line with the counts must be
    // in the log by the time that call returns.
    EXPECT_NE(s.tree.Read(logPath).find(": 1 files scanned, 1 viruses found, 1 infected files left in place\r\n"),
              std::string::npos)
        << s.tree.Read(logPath);
}

// Where monitoring is off, the job is not taken, and one stored while it was on stays active
// (the connect reply lists it, a deactivation removes it) without running.
TEST(NlmWorker, WithoutAccessMonitoringItsJobIsRefusedAndAStoredOneIsKeptButNotStarted) {
    Server s;
    {
        NlmWorker on(s.clock, s.settings);
        Submit(on, MonitoringJob());
        Submit(on, Server::Daily());
    }
    // Takes effect with the next worker; the one that stored both jobs is gone by the end of its
    // block.
    s.settings.accessMonitoring = false;
    std::vector<std::string> log;
    s.settings.log = [&](const std::string& line) { log.push_back(line); };
    {
        NlmWorker off(s.clock, s.settings);
        Load(off);
        // Load succeeds in spite of the job it can't start and logs that one line; the daily job
        // gives no cause for another.
        EXPECT_EQ(log, (std::vector<std::string>{
                           "job \"FILE ACCESS MONITORING\" not started: file access monitoring is off on this server"}));
        EXPECT_FALSE(off.IsMonitoring());
        // "Daily scan" comes first although it was submitted second.
        EXPECT_EQ(off.ActiveDescriptions(), (std::vector<std::string>{"Daily scan", "FILE ACCESS MONITORING"}));
        std::string error;
        EXPECT_EQ(off.Deactivate("FILE ACCESS MONITORING", error), NlmWorker::Deactivation::kDeactivated);
        EXPECT_FALSE(off.Submit(MonitoringJob(), error));
        EXPECT_EQ(error, "file access monitoring is off on this server");
        EXPECT_FALSE(off.IsActive("FILE ACCESS MONITORING"));
        // The refused submission in between has left nothing active, so a second deactivation
        // finds no such job.
        EXPECT_EQ(off.Deactivate("FILE ACCESS MONITORING", error), NlmWorker::Deactivation::kNotActive);
    }
    // Shows that the deactivation was written to the state directory: the next start restores the
    // daily job alone.
    NlmWorker again(s.clock, s.settings);
    Load(again);
    EXPECT_EQ(again.ActiveDescriptions(), (std::vector<std::string>{"Daily scan"}));
    EXPECT_EQ(again.ResultOf("FILE ACCESS MONITORING").code, JobResult::kUnknownJob);
}

TEST(NlmWorker, JobsRunningAtOnceShareTheScanningThreadsAndKeepTheirOwnCountsAndLogs) {
    Server s;
    s.settings.scanners = 3;
    for (int i = 0; i < 60; ++i) {
        // Infected files differ in number between the volumes: every second of 60 makes 30 on
        // SYS:, every third makes 20 on VOL1:. Counts mixed up between the jobs would show.
        s.tree.Write("SYS/S" + std::to_string(i) + ".COM", i % 2 == 0 ? kEicar : "clean");
        s.tree.Write("VOL1/V" + std::to_string(i) + ".COM", i % 3 == 0 ? kEicar : "clean");
    }
    NlmWorker nlm(s.clock, s.settings);
    JobRecord sys = Server::Daily("SYS scan");
    JobRecord vol1 = Server::Daily("VOL1 scan");
    vol1.SetVolume("VOL1:");
    Submit(nlm, sys);
    Submit(nlm, vol1);
    s.RunDue(nlm);
    struct Case { const char* description; const char* log; const char* mine; const char* other; int infected; };
    for (auto c : {Case{"SYS scan", "SYS/QM000001.LOG", "SYS:\\S", "VOL1:", 30},
                   Case{"VOL1 scan", "VOL1/QM000001.LOG", "VOL1:\\V", "SYS:", 20}}) {
        const JobResult result = nlm.ResultOf(c.description);
        EXPECT_EQ(result.filesScanned, 60) << c.description;
        EXPECT_EQ(result.virusesFound, c.infected) << c.description;
        const std::string log = s.tree.Read(c.log);
        std::istringstream lines(log);
        int found = 0;
        for (std::string line; std::getline(lines, line);) {
            // getline takes the line feed away and leaves the carriage return. A line without it
            // would have been torn by another thread's writing.
            EXPECT_TRUE(line.ends_with("\r")) << line;
            EXPECT_EQ(line.find(c.other), std::string::npos) << line;
            if (line.find(" - left in place") != std::string::npos) {
                EXPECT_TRUE(line.starts_with(c.mine)) << line;
                ++found;
            }
        }
        // The findings in the log must agree with the count in the result, so none is lost or
        // written twice.
        EXPECT_EQ(found, c.infected) << log;
    }
}

}  // namespace
}  // namespace qm::server
