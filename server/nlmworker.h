#pragma once
// The NLM's work behind its requests: the active jobs, their schedule, the scans on worker
// threads, the logs, the messages, the results and the file access monitoring (on a
// thread of its own). The protocol side calls Submit, Deactivate, Result and DeleteLog for
// the requests and Tick from its loop (at least once a second); all of them from that one
// thread.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/accessmonitor.h"
#include "server/joblog.h"
#include "server/jobresult.h"
#include "server/scheduler.h"
#include "server/serverclock.h"
#include "server/volumepath.h"
#include "server/writtenlogs.h"
#include "wire/jobrecord.h"

namespace qm::server {

struct NlmWorkerSettings {
    VolumeMap volumes;             // "SYS:" -> host directory
    std::string stateDirectory;    // where the results file lies; empty: kept in memory
    bool accessMonitoring = false; // whether the monitoring job may run
};

class NlmWorker {
public:
    static constexpr const char* kResultsFileName = "RESULTS.QMS";

    NlmWorker(const ServerClock& clock, NlmWorkerSettings settings);
    ~NlmWorker();  // as Shutdown
    NlmWorker(const NlmWorker&) = delete;
    NlmWorker& operator=(const NlmWorker&) = delete;

    // A job from the console: active from now on, waiting for its first run. A moment that
    // passed less than an hour ago runs at once, except an Hourly job's: its minute comes
    // again within the hour, so only the minute it is submitted in still counts.
    void Submit(const JobRecord& job);
    // A job active before the server stopped: keeps its result and its last run.
    void Restore(const JobRecord& job);
    // The job is no longer active; a running scan stops before its next file.
    void Deactivate(const std::string& description);
    bool IsActive(const std::string& description) const;

    JobResult ResultOf(const std::string& description) const;
    // The reply to a result request; request holds at least the first 74 request bytes.
    ResultReplyBytes Result(const std::string& description, const std::uint8_t* request = nullptr) const;

    // Deletes the job's log at the place it is written (and the console reads it), only
    // when the file there is a log this NLM wrote (kRefused otherwise).
    LogDeletion DeleteLog(const JobRecord& job, std::string& error);

    // Finishes the scans that have ended and starts the jobs that are due.
    void Tick();
    // Waits until no scan runs (tests, shutdown).
    void WaitIdle();
    // Stops every running scan before its next chunk of a file and waits for it; the runs
    // end as failed ("Job stopped"). The file access monitoring stops too. The jobs stay
    // active for the next start.
    void Shutdown();

    bool IsMonitoring() const { return monitor_.Running(); }

private:
    struct Running {
        std::thread thread;
        std::atomic<bool> stop{false};
        std::atomic<bool> done{false};
    };

    void Activate(const JobRecord& job, std::optional<DateTime> lastRun);
    void StartMonitoring(const JobRecord& job);
    void StartRun(const JobRecord& job);
    void RunJob(const JobRecord& job, Running& running);
    void OpenLog(const JobRecord& job, JobLog& log);
    void ForgetVanishedLogs();
    void SendMessages(const JobRecord& job, const std::string& line, JobLog& log);
    void StoreResult(const std::string& description, const JobResult& result);
    // Writes the results file; a failure is logged (the old file stays whole). Called
    // with the mutex held.
    void SaveResults();
    void ReapFinished();

    const ServerClock& clock_;
    NlmWorkerSettings settings_;
    mutable std::mutex mutex_;  // guards results_ and scheduler_
    ResultStore results_;
    WrittenLogs writtenLogs_;
    Scheduler scheduler_;
    std::map<std::string, JobRecord> jobs_;
    std::map<std::string, std::unique_ptr<Running>> running_;
    OwnFiles ownFiles_;  // what the NLM wrote, passed over by the monitoring
    JobLog monitorLog_;
    AccessMonitor monitor_;
};

}  // namespace qm::server
