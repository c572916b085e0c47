#pragma once
// The NLM's work behind its requests: the active jobs (kept in the job store, JOBS.DAT and
// its journal, and nowhere else), their schedule, the scans on a fixed number of walking
// threads (the job slots), the logs, the messages, the results and the file access
// monitoring (on a thread of its own). The protocol side calls Load at its start, Submit,
// Deactivate, ActiveDescriptions, Result and DeleteLog for the requests and Tick from its
// loop (at least once a second); all of them from that one thread.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "server/jobs/accessmonitor.h"
#include "server/scan/cleanrecord.h"
#include "server/scan/joblog.h"
#include "server/jobs/resultstore.h"
#include "server/jobs/jobstore.h"
#include "server/scan/scanengine.h"
#include "server/scan/scanthreads.h"
#include "server/jobs/scheduler.h"
#include "server/base/serverlog.h"
#include "server/base/serverclock.h"
#include "server/scan/volumepath.h"
#include "server/jobs/writtenlogs.h"
#include "wire/jobrecord.h"

namespace qm::server {

// Makes a thread that runs the function; throws std::system_error when the system has
// none to give (RLIMIT_NPROC, memory), as std::thread does.
using ThreadStarter = std::function<std::thread(std::function<void()>)>;

struct NlmWorkerSettings {
    VolumeMap volumes;             // "SYS:" -> host directory
    std::string stateDirectory;    // where the job store and the results file lie; empty: kept in memory
    bool accessMonitoring = false; // whether the monitoring job may run
    unsigned scanners = 0;         // jobs that walk at once and scanning threads; 0: the CPUs
    // What the scans scan with: each run takes its current engine at its start, the file
    // access monitoring for each file. Null: files are not scanned, only logged so.
    std::shared_ptr<const ScanEngine> engine;
    // The clean verdicts of unchanged files stand for their next scans (in the state
    // directory's CLEAN.QMS, in memory without one); false: every file is scanned each run.
    bool cleanCache = true;
    ThreadStarter startThread;     // empty: std::thread
    std::function<void(const std::string&)> log;  // qmserver's log; empty: standard error
};

class NlmWorker {
public:
    static constexpr const char* kResultsFileName = "RESULTS.QMS";
    // Called on the walking thread as each run begins, before its walk: a test holds a
    // run there to see what happens while it goes on.
    using RunHook = std::function<void(const JobRecord&)>;

    NlmWorker(const ServerClock& clock, NlmWorkerSettings settings);
    ~NlmWorker();  // as Shutdown
    NlmWorker(const NlmWorker&) = delete;
    NlmWorker& operator=(const NlmWorker&) = delete;

    // Reads the job store and starts its jobs, each as one active before the server
    // stopped: its result and its last run are kept from the results file, except for a
    // run the stop cut short (its result was left "working"), which is failed, said so in
    // its log, and counts as not run, so a moment less than an hour back runs again at
    // once. A job this server may not run stays stored and is not started (logged). The
    // results of jobs that are not active go. False, with why, when the store can't be read.
    bool Load(std::string& error);
    // A job from the console: stored, then active from now on, waiting for its first run.
    // A moment that passed less than an hour ago runs at once, except an Hourly job's: its
    // minute comes again within the hour, so only the minute it is submitted in still
    // counts. False, with why, when it is not taken and nothing changed: a job this server
    // may not run ("file access monitoring is off on this server"), or one the store can't
    // write ("the job store can't be written: ...").
    bool Submit(const JobRecord& job, std::string& error);
    // kDeactivated: stored so, the job is no longer active and its result goes with it; a
    // running scan stops before its next file. kNotStored: the store can't be written
    // (error says why) and the job stays as it was.
    enum class Deactivation { kDeactivated, kNotActive, kNotStored };
    Deactivation Deactivate(const std::string& description, std::string& error);
    bool IsActive(const std::string& description) const { return store_.Find(description) != nullptr; }
    // The descriptions of the active jobs in description order (the connect reply's list).
    std::vector<std::string> ActiveDescriptions() const { return store_.ActiveDescriptions(); }

    JobResult ResultOf(const std::string& description) const;
    // The reply to a result request; request holds at least the first 74 request bytes.
    ResultReplyBytes Result(const std::string& description, const std::uint8_t* request = nullptr) const;

    // Deletes the job's log at the place it is written (and the console reads it), only
    // when the file there is a log this NLM wrote (kRefused otherwise).
    LogDeletion DeleteLog(const JobRecord& job, std::string& error);

    // Hands the jobs that are due to the job slots (those beyond them wait, "waiting to
    // start", and go in the order they came due) and makes the walking threads that could
    // not be made before.
    void Tick();
    // Waits until no run walks or waits for a slot (tests); returns at once while no
    // walking thread could be made.
    void WaitIdle();
    // Stops every running scan before its next chunk of a file and waits for it; the runs
    // end as failed ("Job stopped"), those waiting for a slot are not started. The file
    // access monitoring stops too. The jobs stay active for the next start.
    void Shutdown();
    void HoldRunsWith(RunHook hook);
    // qmserver's own log of each run's start, its end and its finds, besides the job's log
    // (and of the file access monitoring's); null: none. It outlives the worker's runs.
    void ReportRunsTo(const ServerLog* log) { serverLog_ = log; }

    bool IsMonitoring() const { return monitor_.Running(); }

private:
    // One run of a job, from the moment it came due until its walk ends.
    struct Run {
        JobRecord job;
        std::atomic<bool> stop{false};
        bool superseded = false;  // the job was submitted anew or deactivated meanwhile: this run's result is not its
    };

    // Whether this server runs the job: the one rule, for a submit and for a stored job.
    bool MayRun(const JobRecord& job, std::string& why) const;
    void Restore(const JobRecord& job);
    // After the last Restore: the results of jobs that are not active go, and the results
    // file is written once for all the jobs restored.
    void FinishRestoring();
    void Activate(const JobRecord& job, std::optional<DateTime> lastRun);
    void StartMonitoring(const JobRecord& job);
    // Makes the walking threads that are missing; a failure is logged once and tried again
    // at the next tick.
    void StartWalkers();
    void Walk();
    // Gives waiting runs to idle walking threads, in the order they came due. Mutex held.
    void Dispatch();
    // Takes the run out of the slots' queue, if it waits there. Mutex held.
    void Unqueue(const std::string& description);
    JobResult RunJob(Run& run);
    void OpenLog(const JobRecord& job, JobLog& log, bool append);
    void ForgetVanishedLogs();
    void SendMessages(const JobRecord& job, const std::string& line, JobLog& log);
    void StoreResult(const std::string& description, const JobResult& result);
    // Sets a result with the scheduler's last run and writes the file. Mutex held.
    void StoreResultLocked(const std::string& description, const JobResult& result);
    // Writes the results file; a failure is logged (the old file stays whole). Called
    // with the mutex held.
    void SaveResults();
    // Results left "working" by a server that ended without stopping its runs.
    void FailRunsCutShort();
    void Log(const std::string& line) const;

    const ServerClock& clock_;
    NlmWorkerSettings settings_;
    int slots_ = 1;
    ScanThreads scanThreads_;
    mutable std::mutex mutex_;  // guards results_, scheduler_ and the runs below
    ResultStore results_;
    WrittenLogs writtenLogs_;
    Scheduler scheduler_;
    JobStore store_;  // the active jobs; only the caller's thread uses it
    std::set<std::string> cutShort_;  // found "working" at start, not yet restored
    std::deque<std::shared_ptr<Run>> waiting_;  // due, waiting for a slot
    std::deque<std::shared_ptr<Run>> handedOver_;  // given a slot, not yet taken by its thread
    std::map<std::string, std::shared_ptr<Run>> running_;  // given a slot, until the walk ends
    int walkerCount_ = 0;  // walking threads made: the slots there are
    bool stopping_ = false;
    RunHook runHook_;
    std::condition_variable work_;  // handedOver_ or stopping_ changed
    std::condition_variable idle_;  // a run ended
    std::vector<std::thread> walkers_;  // made and joined on the caller's thread only
    bool walkerFailureLogged_ = false;
    std::unique_ptr<CleanRecord> cleanRecord_;  // null with clean-cache off
    std::atomic<const ServerLog*> serverLog_{nullptr};
    OwnFiles ownFiles_;  // what the NLM wrote, passed over by the monitoring
    JobLog monitorLog_;
    AccessMonitor monitor_;
};

}  // namespace qm::server
