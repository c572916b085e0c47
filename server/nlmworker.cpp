/*
 * Turns job records into scheduled scans. Submit or Restore hands a job to Activate, which gives
 * it to the scheduler or starts the monitoring; Tick asks the scheduler what is due, and StartRun
 * gives each such job a thread, where RunJob scans, writes the log and the messages and stores the
 * result. A thread reports its end only through Running::done and is joined later by the calling
 * side. Once the constructor is done, results_ and scheduler_ are touched under mutex_, because
 * the scan threads store results too.
 */
#include "server/nlmworker.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>

#include "server/wildcard.h"

namespace qm::server {

namespace {

std::string SummaryText(const ScanCounts& c) {
    return std::to_string(c.filesScanned) + " files scanned, " + std::to_string(c.virusesFound) +
           " viruses found, " + std::to_string(c.filesLeft) + " infected files left in place";
}

}  // namespace

// Members are initialised in the order the class declares them: settings_ comes before results_
// and writtenLogs_, which read their paths from it because the parameter is already moved from,
// and monitor_ comes last because it takes the volumes, its log and ownFiles_.
NlmWorker::NlmWorker(const ServerClock& clock, NlmWorkerSettings settings)
    : clock_(clock),
      settings_(std::move(settings)),
      results_(settings_.stateDirectory.empty() ? std::string()
                                                : settings_.stateDirectory + "/" + kResultsFileName),
      writtenLogs_(settings_.stateDirectory.empty() ? std::string()
                                                    : settings_.stateDirectory + "/" + WrittenLogs::kFileName),
      monitor_(settings_.volumes, monitorLog_, ownFiles_) {
    if (!results_.Load()) std::fprintf(stderr, "qmserver: the results file is damaged; what could be read is kept\n");
    if (!writtenLogs_.Load())
        std::fprintf(stderr, "qmserver: the list of written logs is damaged; what could be read is kept\n");
    // Needs the list loaded just above: it compares each remembered log with the file now on disk.
    ForgetVanishedLogs();
}

NlmWorker::~NlmWorker() { Shutdown(); }

void NlmWorker::Shutdown() {
    // All scans are told to stop before any is waited for, so they wind down together and not one
    // after another.
    for (auto& [description, running] : running_) running->stop = true;
    monitor_.Stop();
    WaitIdle();
}

void NlmWorker::Submit(const JobRecord& job) {
    const std::string description = job.Description().Str();
    std::optional<DateTime> lastRun;
    // The minute taken off keeps the submitting minute alive: submitted at 10:15:30, the search
    // starts from 10:14:30 and finds 9:15, so 10:15 is still due.
    if (job.Frequency() == JobRecord::kHourly) {
        // "At minute 15" submitted at 10:40 means 11:15: the 10:15 moment counts as done.
        lastRun = Scheduler::PreviousRun(job, FromSecondNumber(SecondNumber(clock_.LocalNow()) - 60));
    }
    {
        std::lock_guard lock(mutex_);
        // A resubmitted job loses its old result; the last run is saved with it so that Restore
        // can pass it on after a restart.
        results_.Set(description, ResultStore::Entry{JobResult{}, lastRun});
        SaveResults();
    }
    Activate(job, lastRun);
}

void NlmWorker::Restore(const JobRecord& job) {
    std::optional<DateTime> lastRun;
    {
        std::lock_guard lock(mutex_);
        const std::string description = job.Description().Str();
        if (const auto* entry = results_.Find(description)) {
            lastRun = entry->lastRun;
        } else {
            // An empty entry makes ResultOf find the job instead of answering kUnknownJob.
            results_.Set(description, ResultStore::Entry{});
            SaveResults();
        }
    }
    Activate(job, lastRun);
}

void NlmWorker::Activate(const JobRecord& job, std::optional<DateTime> lastRun) {
    const std::string description = job.Description().Str();
    // Recorded before the monitoring check, so IsActive is true even for a monitoring job that
    // this server does not run.
    jobs_[description] = job;
    if (job.IsAccessMonitoringJob()) {
        if (!settings_.accessMonitoring) {
            std::fprintf(stderr, "qmserver: file access monitoring is off on this server; the job does not run\n");
            return;
        }
        StartMonitoring(job);
        return;
    }
    std::lock_guard lock(mutex_);
    scheduler_.Add(job, lastRun);
}

void NlmWorker::StartMonitoring(const JobRecord& job) {
    monitor_.Stop();  // its thread writes the log it may have
    OpenLog(job, monitorLog_);
    monitorLog_.Header(job.Description().View(), clock_.LocalNow());
    std::string error;
    if (!monitor_.Start(job, error)) monitorLog_.Line("File access monitoring can't start: " + error);
    StoreResult(job.Description().Str(), JobResult{JobResult::kWorking});
}

void NlmWorker::Deactivate(const std::string& description) {
    auto job = jobs_.find(description);
    if (job != jobs_.end() && job->second.IsAccessMonitoringJob() && monitor_.Running()) {
        monitor_.Stop();
        const ScanCounts counts = monitor_.Counts();
        JobResult result{JobResult::kDoneOk, clock_.LocalNow(), counts.filesScanned, counts.virusesFound,
                         counts.filesLeft};
        monitorLog_.Line("File access monitoring ended " + DateTimeText(result.finished) + ": " +
                         SummaryText(counts));
        monitorLog_.Close();
        StoreResult(description, result);
    }
    jobs_.erase(description);
    {
        std::lock_guard lock(mutex_);
        scheduler_.Remove(description);
    }
    // A scan is only told to stop; its entry stays in running_ until its thread has ended and is
    // joined.
    auto it = running_.find(description);
    if (it != running_.end()) it->second->stop = true;
}

bool NlmWorker::IsActive(const std::string& description) const { return jobs_.count(description) != 0; }

JobResult NlmWorker::ResultOf(const std::string& description) const {
    std::lock_guard lock(mutex_);
    if (const auto* entry = results_.Find(description)) {
        JobResult result = entry->result;
        // The result stored at the start of monitoring is a bare kWorking, so the present counts
        // are filled in here.
        if (description == JobRecord::kAccessMonitoringDescription && monitor_.Running()) {
            const ScanCounts counts = monitor_.Counts();
            result.filesScanned = counts.filesScanned;
            result.virusesFound = counts.virusesFound;
            result.filesLeft = counts.filesLeft;
        }
        return result;
    }
    return JobResult{JobResult::kUnknownJob};
}

ResultReplyBytes NlmWorker::Result(const std::string& description, const std::uint8_t* request) const {
    return BuildResultReply(ResultOf(description), request);
}

LogDeletion NlmWorker::DeleteLog(const JobRecord& job, std::string& error) {
    const LogLocation where = LogLocationOf(job);
    // The same upper-case key that OpenLog remembers the file under. The device and inode must
    // match too, so another file put at that place is not taken for this server's log.
    const std::string place = UpperDos(where.DosText());
    const LogDeletion done = DeleteLogFile(
        settings_.volumes, where,
        [&](const struct stat& file) { return writtenLogs_.Wrote(place, {file.st_dev, file.st_ino}); }, error);
    if (done == LogDeletion::kDeleted) writtenLogs_.Forget(place);
    return done;
}

// The logs deleted or replaced while the server was down are no longer this NLM's.
void NlmWorker::ForgetVanishedLogs() {
    writtenLogs_.Prune([&](const std::string& place, const WrittenLogs::Identity& file) {
        const auto location = ParseDosLocation(place);
        // False drops the entry: here because the place does not parse or names a volume alone,
        // below because the file is gone or has another identity.
        if (!location || location->components.empty()) return false;
        std::vector<std::string> directory = location->components;
        const std::string name = directory.back();
        directory.pop_back();
        std::string error;
        UniqueFd root = OpenVolumeRoot(settings_.volumes, location->volume, error);
        UniqueFd dir = root.Valid() ? OpenDirectoryBelow(root.Get(), directory, false, error) : UniqueFd();
        const auto entry = dir.Valid() ? FindEntry(dir.Get(), name) : std::nullopt;
        struct stat info {};
        return entry && ::fstatat(dir.Get(), entry->c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
               WrittenLogs::Identity{info.st_dev, info.st_ino} == file;
    });
}

void NlmWorker::StoreResult(const std::string& description, const JobResult& result) {
    std::lock_guard lock(mutex_);
    // Set replaces the whole entry, so the last run is fetched from the scheduler again; without
    // it the saved file would lose it.
    results_.Set(description, ResultStore::Entry{result, scheduler_.LastRun(description)});
    SaveResults();
}

void NlmWorker::SaveResults() {
    if (!results_.Save()) std::fprintf(stderr, "qmserver: the results file can't be written\n");
}

void NlmWorker::Tick() {
    // Reaped first, so a job whose scan has just ended counts as not running when the due jobs are
    // asked for.
    ReapFinished();
    std::vector<std::string> due;
    {
        std::lock_guard lock(mutex_);
        due = scheduler_.DueJobs(clock_.LocalNow());
        for (const std::string& description : due) {
            if (auto* entry = results_.Find(description)) {
                // Only the last run changes; the old result stays until StartRun. It is saved
                // before the scan starts, so a restart in mid-scan finds this moment already
                // counted.
                ResultStore::Entry updated = *entry;
                updated.lastRun = scheduler_.LastRun(description);
                results_.Set(description, updated);
            }
        }
        if (!due.empty()) SaveResults();
    }
    for (const std::string& description : due) {
        auto job = jobs_.find(description);
        if (job != jobs_.end()) StartRun(job->second);
    }
}

void NlmWorker::ReapFinished() {
    for (auto it = running_.begin(); it != running_.end();) {
        if (!it->second->done) {
            ++it;
            continue;
        }
        it->second->thread.join();
        {
            std::lock_guard lock(mutex_);
            scheduler_.SetRunning(it->first, false);
        }
        it = running_.erase(it);
    }
}

void NlmWorker::WaitIdle() {
    // Joined without the mutex: a scan that is ending needs it in StoreResult, and holding it here
    // would deadlock.
    for (auto& [description, running] : running_)
        if (running->thread.joinable()) running->thread.join();
    for (auto& [description, running] : running_) {
        std::lock_guard lock(mutex_);
        scheduler_.SetRunning(description, false);
    }
    running_.clear();
}

void NlmWorker::StartRun(const JobRecord& job) {
    const std::string description = job.Description().Str();
    if (running_.count(description)) return;  // never twice at once
    {
        std::lock_guard lock(mutex_);
        scheduler_.SetRunning(description, true);
    }
    // Stored before the thread exists, or a quick scan's final result could be overwritten by
    // kWorking.
    StoreResult(description, JobResult{JobResult::kWorking});
    auto running = std::make_unique<Running>();
    // The slot lives on the heap, so this reference stays good when the pointer moves into
    // running_. The thread gets its own copy of the job, because Deactivate may erase the one in
    // jobs_ while the scan runs.
    Running& slot = *running;
    running->thread = std::thread([this, job, &slot] { RunJob(job, slot); });
    running_[description] = std::move(running);
}

void NlmWorker::OpenLog(const JobRecord& job, JobLog& log) {
    const LogLocation where = LogLocationOf(job);
    // Both hooks are set before Open, so the file is remembered as soon as it is opened and the
    // monitoring can pass over what is written to it.
    log.WhenOpened([this, place = UpperDos(where.DosText())](int fd) { writtenLogs_.Remember(place, fd); });
    log.WhenWritten([this](int fd) { ownFiles_.Note(fd); });
    std::string error;
    UniqueFd root = OpenVolumeRoot(settings_.volumes, where.volume, error);
    UniqueFd dir;
    if (root.Valid()) dir = OpenDirectoryBelow(root.Get(), where.directory, job.IsAccessMonitoringJob(), error);
    // If a step fails, error holds its reason and the log goes to standard error instead, so
    // callers write their lines either way.
    if (!dir.Valid() || !log.Open(dir.Get(), where.fileName, job.AppendLog() != 0, error)) {
        log.OpenToStandardError(job.Description().View());
        log.Line("log file " + where.DosText() + " can't be written: " + error);
    }
}

void NlmWorker::SendMessages(const JobRecord& job, const std::string& line, JobLog& log) {
    std::string error;
    UniqueFd sys = OpenVolumeRoot(settings_.volumes, "SYS:", error);
    for (int slot = 1; slot <= JobRecord::kSlots; ++slot) {
        auto recipient = job.Recipient(slot);
        if (recipient.Empty()) continue;
        // When SYS: can't be opened, that error is reported for each recipient; one failed
        // recipient does not keep the others from being tried.
        if (!sys.Valid() ||
            !AppendMessage(sys.Get(), recipient.View(), line, error, [this](int fd) { ownFiles_.Note(fd); }))
            log.Line("Message to " + recipient.Str() + " not sent: " + error);
    }
}

void NlmWorker::RunJob(const JobRecord& job, Running& running) {
    const std::string description = job.Description().Str();
    JobLog log;
    OpenLog(job, log);
    log.Header(description, clock_.LocalNow());
    Scanner scanner(settings_.volumes, log, running.stop);
    scanner.WhenWritten([this](int dirFd, const std::string& name) { ownFiles_.NoteAt(dirFd, name); });
    const bool ok = scanner.Run(job);
    JobResult result{ok ? JobResult::kDoneOk : JobResult::kFailed, clock_.LocalNow(), scanner.Counts().filesScanned,
                     scanner.Counts().virusesFound, scanner.Counts().filesLeft};
    const std::string summary =
        std::string(ok ? "Finished " : "Failed ") + DateTimeText(result.finished) + ": " + SummaryText(scanner.Counts());
    log.Line(summary);
    if (job.SendMessage()) SendMessages(job, "Job " + description + ": " + summary, log);
    StoreResult(description, result);
    // Must stay last: from here on the loop may join this thread and destroy running.
    running.done = true;
}


}  // namespace qm::server
