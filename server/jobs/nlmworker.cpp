/*
 * Takes each due job from the schedule to its stored result. Tick queues a copy of the job's
 * record in waiting_, Dispatch moves runs on to handedOver_ and running_ while a walking thread is
 * free, and Walk scans without the mutex, stores the result and calls Dispatch again for the freed
 * slot. Submit and Deactivate write the job store first and only then change the schedule, the
 * queue and the results, and they mark a run that still walks so that its late result is dropped.
 * Load comes after the constructor, which has already failed the runs left "working"; Restore then
 * says so in their logs.
 */
#include "server/jobs/nlmworker.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <system_error>

#include "server/base/percentescape.h"
#include "server/scan/wildcard.h"

namespace qm::server {

namespace {

std::string SummaryText(const ScanCounts& c) {
    return std::to_string(c.filesScanned) + " files scanned, " + std::to_string(c.virusesFound) +
           " viruses found, " + std::to_string(c.filesLeft) + " infected files left in place";
}

// A setting of 4 gives 4 slots; 0 on a machine with 8 CPUs gives 8. hardware_concurrency may
// return 0 when it can't tell, and without the 1 no walking thread would be made and no job would
// run.
int SlotsFor(unsigned scanners) {
    if (scanners > 0) return static_cast<int>(scanners);
    const unsigned cpus = std::thread::hardware_concurrency();
    return cpus == 0 ? 1 : static_cast<int>(cpus);
}

}  // namespace

NlmWorker::NlmWorker(const ServerClock& clock, NlmWorkerSettings settings)
    : clock_(clock),
      settings_(std::move(settings)),
      slots_(SlotsFor(settings_.scanners)),
      scanThreads_(settings_.scanners, [this](const std::string& line) { Log(line); }),
      results_(settings_.stateDirectory.empty() ? std::string()
                                                : settings_.stateDirectory + "/" + kResultsFileName),
      writtenLogs_(settings_.stateDirectory.empty() ? std::string()
                                                    : settings_.stateDirectory + "/" + WrittenLogs::kFileName),
      store_(settings_.stateDirectory, settings_.log),
      cleanRecord_(settings_.cleanCache && settings_.engine
                       ? std::make_unique<CleanRecord>(settings_.stateDirectory, [this](const std::string& line) { Log(line); })
                       : nullptr),
      monitor_(settings_.volumes, monitorLog_, ownFiles_, settings_.engine.get()) {
    // A file that can't be loaded is logged and the start goes on. The walking threads come last,
    // when the results they will write to have been read and corrected.
    std::string why;
    if (!results_.Load(why)) Log("the results file " + why);
    if (!writtenLogs_.Load(why)) Log("the list of written logs " + why);
    ForgetVanishedLogs();
    FailRunsCutShort();
    StartWalkers();
}

NlmWorker::~NlmWorker() { Shutdown(); }

// Walking threads call this too, and SaveResults calls it with the mutex held, so the settings'
// log function must not call back into methods that lock it. Only the standard error path escapes
// control characters; a log function gets the line as it is.
void NlmWorker::Log(const std::string& line) const {
    if (settings_.log) settings_.log(line);
    else std::fprintf(stderr, "qmserver: %s\n", EscapeControlCharacters(line).c_str());
}

// The descriptions stay in cutShort_ after this, since the jobs themselves aren't loaded yet:
// Restore needs the record to find the log to write to.
void NlmWorker::FailRunsCutShort() {
    std::lock_guard lock(mutex_);
    const DateTime now = clock_.LocalNow();
    for (const auto& [description, entry] : results_.Entries()) {
        // The monitoring job is "working" whenever it is active; it starts anew when restored.
        if (entry.result.code != JobResult::kWorking || description == JobRecord::kAccessMonitoringDescription)
            continue;
        cutShort_.insert(description);
    }
    // A second pass, so that Entries() isn't changed while it is being walked.
    for (const std::string& description : cutShort_) {
        ResultStore::Entry entry = *results_.Find(description);
        entry.result.code = JobResult::kFailed;
        entry.result.finished = now;
        // The moment of the cut run counts as not run, as any missed moment.
        entry.lastRun.reset();
        results_.Set(description, entry);
    }
    if (!cutShort_.empty()) SaveResults();
}

// Safe to call again at any time: it makes only what is missing between walkers_ and slots_. With
// 4 slots and a failure at the third thread, two threads serve the queue and the next call begins
// with the third.
void NlmWorker::StartWalkers() {
    while (static_cast<int>(walkers_.size()) < slots_) {
        try {
            auto body = [this] { Walk(); };
            walkers_.push_back(settings_.startThread ? settings_.startThread(body) : std::thread(body));
            // walkers_ belongs to the caller's thread, but Dispatch also runs on walking threads
            // and reads walkerCount_, so the count needs the mutex.
            std::lock_guard lock(mutex_);
            ++walkerCount_;
        } catch (const std::system_error& e) {
            if (!walkerFailureLogged_)
                Log("a thread to run jobs can't be started (" + std::string(e.what()) + "); " +
                    std::to_string(walkers_.size()) + " of " + std::to_string(slots_) +
                    " run, the others are tried again each second");
            walkerFailureLogged_ = true;
            return;
        }
    }
    // Said only after a failure was logged, so a start without trouble stays silent. Clearing the
    // flag lets a later failure be logged again.
    if (walkerFailureLogged_) Log("all " + std::to_string(slots_) + " threads to run jobs are started");
    walkerFailureLogged_ = false;
}

void NlmWorker::HoldRunsWith(RunHook hook) {
    std::lock_guard lock(mutex_);
    runHook_ = std::move(hook);
}

void NlmWorker::Shutdown() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // running_ also holds the runs handed over but not yet taken, so these get their stop flag
        // as well. The loop below ends because Unqueue removes the front run each time.
        for (auto& [description, run] : running_) run->stop = true;
        while (!waiting_.empty()) Unqueue(waiting_.front()->job.Description().Str());
    }
    // The mutex must be free from here to the last join: each walking thread needs it to store its
    // result and to see stopping_.
    work_.notify_all();
    for (std::thread& walker : walkers_)
        if (walker.joinable()) walker.join();
    walkers_.clear();
    monitor_.Stop();
    std::lock_guard lock(mutex_);
    walkerCount_ = 0;
}

bool NlmWorker::MayRun(const JobRecord& job, std::string& why) const {
    if (!job.IsAccessMonitoringJob() || settings_.accessMonitoring) return true;
    why = "file access monitoring is off on this server";
    return false;
}

bool NlmWorker::Load(std::string& error) {
    if (!store_.Load(error)) return false;
    for (const JobRecord& job : store_.ActiveJobs()) {
        std::string why;
        // A refused job gets no schedule, but it is still in the store, so FinishRestoring finds
        // it active and keeps the result it may have.
        if (MayRun(job, why)) Restore(job);
        else Log("job \"" + job.Description().Str() + "\" not started: " + why);
    }
    FinishRestoring();
    return true;
}

bool NlmWorker::Submit(const JobRecord& job, std::string& error) {
    if (!MayRun(job, error)) return false;
    // Acknowledged means stored: a job the store can't write is not taken.
    std::string why;
    if (!store_.Submit(job, why)) {
        error = "the job store can't be written: " + why;
        return false;
    }
    const std::string description = job.Description().Str();
    std::optional<DateTime> lastRun;
    if (job.Frequency() == JobRecord::kHourly) {
        // "At minute 15" submitted at 10:40 means 11:15: the 10:15 moment counts as done.
        lastRun = Scheduler::PreviousRun(job, FromSecondNumber(SecondNumber(clock_.LocalNow()) - 60));
    }
    {
        std::lock_guard lock(mutex_);
        // A run of the old record that waits for a slot is the old record's; one that walks
        // goes on, but its result is no longer the job's.
        Unqueue(description);
        if (auto it = running_.find(description); it != running_.end()) it->second->superseded = true;
        // The empty result means "waiting", and the old record's last run goes too, so the new
        // record isn't held back by a moment the old one ran.
        results_.Set(description, ResultStore::Entry{JobResult{}, lastRun});
        SaveResults();
    }
    // Outside the block above, because Activate locks the mutex itself and std::mutex can't be
    // locked twice by one thread.
    Activate(job, lastRun);
    return true;
}

void NlmWorker::Restore(const JobRecord& job) {
    std::optional<DateTime> lastRun;
    const std::string description = job.Description().Str();
    bool cutShort = false;
    {
        std::lock_guard lock(mutex_);
        // For a run cut short this is empty, as FailRunsCutShort reset it, and that makes the
        // scheduler see the moment as missed.
        if (const auto* entry = results_.Find(description)) lastRun = entry->lastRun;
        else results_.Set(description, ResultStore::Entry{});  // written by FinishRestoring
        cutShort = cutShort_.erase(description) != 0;
    }
    if (cutShort) {
        JobLog log;
        // Appends whatever the job's own setting is, so that the lines the cut run wrote before
        // the stop are kept.
        OpenLog(job, log, true);
        log.Line("Job cut short: the server stopped during the run");
        // The time shown is when this start found the run, not when the run broke off, which isn't
        // recorded.
        log.Line("Failed " + DateTimeText(ResultOf(description).finished) + ": the counts of the run are lost");
        if (const ServerLog* events = serverLog_.load())
            events->JobEnded(description, false, "cut short, the server stopped during the run");
    }
    Activate(job, lastRun);
}

void NlmWorker::FinishRestoring() {
    std::lock_guard lock(mutex_);
    // Gathered first and erased afterwards, since erasing would disturb the walk over the entries.
    std::vector<std::string> gone;
    for (const auto& [description, entry] : results_.Entries())
        if (!IsActive(description)) gone.push_back(description);
    for (const std::string& description : gone) results_.Erase(description);
    SaveResults();
}

// Must be called without the mutex: both ways lock it, the monitoring one through StoreResult. A
// monitoring job never enters the scheduler, so its last run is not used.
void NlmWorker::Activate(const JobRecord& job, std::optional<DateTime> lastRun) {
    if (job.IsAccessMonitoringJob()) {
        StartMonitoring(job);
        return;
    }
    const std::string description = job.Description().Str();
    // The look into running_ and the hold need one lock. If the walk could end between them, its
    // SetRunning(false) would come before the hold and nothing would lift it.
    std::lock_guard lock(mutex_);
    scheduler_.Add(job, lastRun);
    // A run of the old record still walks: the new record's moments wait for its end.
    if (running_.count(description)) scheduler_.HoldWhileRunning(description);
}

void NlmWorker::StartMonitoring(const JobRecord& job) {
    monitor_.Stop();  // its thread writes the log it may have
    OpenLog(job, monitorLog_, job.AppendLog() != 0);
    monitorLog_.Header(job.Description().View(), clock_.LocalNow());
    if (const ServerLog* events = serverLog_.load()) events->JobStarted(job.Description().View());
    std::string error;
    if (!monitor_.Start(job, error)) monitorLog_.Line("File access monitoring can't start: " + error);
    StoreResult(job.Description().Str(), JobResult{JobResult::kWorking});
}

NlmWorker::Deactivation NlmWorker::Deactivate(const std::string& description, std::string& error) {
    const JobRecord* stored = store_.Find(description);
    if (stored == nullptr) return Deactivation::kNotActive;
    // Read before store_.Deactivate, after which the pointer into the store is no longer used.
    const bool monitoring = stored->IsAccessMonitoringJob();
    std::string why;
    if (!store_.Deactivate(description, why)) {
        error = "the job store can't be written: " + why;
        return Deactivation::kNotStored;
    }
    if (monitoring && monitor_.Running()) {
        // Stopped before the counts are read, so the closing line has the final numbers, and
        // closed last, when no monitoring thread writes to the log.
        monitor_.Stop();
        const ScanCounts counts = monitor_.Counts();
        monitorLog_.Line("File access monitoring ended " + DateTimeText(clock_.LocalNow()) + ": " + SummaryText(counts));
        if (const ServerLog* events = serverLog_.load()) events->JobEnded(description, true, SummaryText(counts));
        monitorLog_.Close();
    }
    std::lock_guard lock(mutex_);
    scheduler_.Remove(description);
    Unqueue(description);
    if (auto it = running_.find(description); it != running_.end()) {
        it->second->stop = true;
        // Without this Walk would store the stopped run's result and bring back the entry erased
        // below.
        it->second->superseded = true;
    }
    if (results_.Find(description) != nullptr) {
        results_.Erase(description);
        SaveResults();
    }
    return Deactivation::kDeactivated;
}

// The stored monitoring entry says only "working"; its counts are filled in live from the monitor
// while it runs and are not written back. A description without an entry gives kUnknownJob.
JobResult NlmWorker::ResultOf(const std::string& description) const {
    std::lock_guard lock(mutex_);
    if (const auto* entry = results_.Find(description)) {
        JobResult result = entry->result;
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
    // The same upper-case key that OpenLog remembers the file under; with any other spelling the
    // log would not be recognised and its deletion refused.
    const std::string place = UpperDos(where.DosText());
    const LogDeletion done = DeleteLogFile(
        settings_.volumes, where,
        [&](int dirFd, const std::string& name) { return writtenLogs_.Wrote(place, WrittenLogs::IdentityAt(dirFd, name)); },
        error);
    if (done == LogDeletion::kDeleted) writtenLogs_.Forget(place);
    return done;
}

// The logs deleted or replaced while the server was down are no longer this NLM's.
void NlmWorker::ForgetVanishedLogs() {
    // The function returns true for an entry to keep. The last component is the file name and
    // those before it the directory, so a place without components can't be a file.
    writtenLogs_.Prune([&](const std::string& place, const WrittenLogs::Identity& file) {
        const auto location = ParseDosLocation(place);
        if (!location || location->components.empty()) return false;
        std::vector<std::string> directory = location->components;
        const std::string name = directory.back();
        directory.pop_back();
        std::string error;
        UniqueFd root = OpenVolumeRoot(settings_.volumes, location->volume, error);
        UniqueFd dir = root.Valid() ? OpenDirectoryBelow(root.Get(), directory, false, error) : UniqueFd();
        const auto entry = dir.Valid() ? FindEntry(dir.Get(), name) : std::nullopt;
        // The name alone isn't enough: a file put there in place of the log has another identity
        // and is dropped. So is an entry whose volume or directory can't be opened now.
        return entry && WrittenLogs::IdentityAt(dir.Get(), *entry) == file;
    });
}

void NlmWorker::StoreResult(const std::string& description, const JobResult& result) {
    std::lock_guard lock(mutex_);
    StoreResultLocked(description, result);
}

void NlmWorker::StoreResultLocked(const std::string& description, const JobResult& result) {
    // A run's moment reaches the file together with its "working" state. Until then the entry
    // keeps the earlier last run that Tick left there.
    results_.Set(description, ResultStore::Entry{result, scheduler_.LastRun(description)});
    SaveResults();
}

void NlmWorker::SaveResults() {
    if (!results_.Save()) Log("the results file can't be written");
}

void NlmWorker::Tick() {
    // Shutdown leaves walkers_ empty, so without the test of stopping_ a later tick would make the
    // threads again.
    if (static_cast<int>(walkers_.size()) < slots_ && !stopping_) StartWalkers();
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    for (const std::string& description : scheduler_.DueJobs(clock_.LocalNow())) {
        const JobRecord* job = store_.Find(description);
        if (job == nullptr) continue;
        auto run = std::make_shared<Run>();
        // A copy, because the walking thread reads it without the mutex while the caller's thread
        // may replace or remove the stored record.
        run->job = *job;
        scheduler_.SetRunning(description, true);  // never twice at once, nor queued twice
        waiting_.push_back(std::move(run));
    }
    Dispatch();
    // What found no slot waits its turn. Its last run stays the one before, so a stop now
    // leaves its moment to be run after the next start.
    bool changed = false;
    for (const auto& run : waiting_) {
        const std::string description = run->job.Description().Str();
        const ResultStore::Entry* entry = results_.Find(description);
        // Already marked as waiting, so the file isn't written again at each tick. With 4 slots
        // and 6 jobs due, the two left over cause one write, not one a second.
        if (entry != nullptr && entry->result == JobResult{}) continue;
        results_.Set(description, ResultStore::Entry{JobResult{}, entry ? entry->lastRun : std::nullopt});
        changed = true;
    }
    if (changed) SaveResults();
}

void NlmWorker::Dispatch() {
    // A thread that is made counts as a slot at once, even before it waits for work.
    while (!stopping_ && static_cast<int>(running_.size()) < walkerCount_ && !waiting_.empty()) {
        std::shared_ptr<Run> run = waiting_.front();
        waiting_.pop_front();
        const std::string description = run->job.Description().Str();
        // Stored before the thread gets the run, so that a server that dies during the walk leaves
        // "working" behind for the next start to find.
        StoreResultLocked(description, JobResult{JobResult::kWorking});
        running_[description] = run;
        handedOver_.push_back(std::move(run));
        work_.notify_one();
    }
}

// One match is enough, as the scheduler's running mark keeps a job from being queued twice. The
// description must not refer into the queued run, which the erase may free before the name is used
// again.
void NlmWorker::Unqueue(const std::string& description) {
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
        if ((*it)->job.Description().Str() != description) continue;
        waiting_.erase(it);
        scheduler_.SetRunning(description, false);
        idle_.notify_all();
        return;
    }
}

void NlmWorker::Walk() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // Runs handed over before a stop are still walked: their stop flag ends them at once.
        work_.wait(lock, [this] { return stopping_ || !handedOver_.empty(); });
        // The wait ended with nothing handed over, so stopping_ is set and the thread is done.
        if (handedOver_.empty()) return;
        std::shared_ptr<Run> run = handedOver_.front();
        handedOver_.pop_front();
        // Copied under the mutex, as HoldRunsWith may replace it while this run goes on.
        RunHook hook = runHook_;
        lock.unlock();
        if (hook) hook(run->job);
        const JobResult result = RunJob(*run);
        lock.lock();
        const std::string description = run->job.Description().Str();
        // Read with the mutex held again, since Submit or Deactivate may have set it at any time
        // during the walk.
        if (!run->superseded) StoreResultLocked(description, result);
        // Both must come before Dispatch: it compares the size of running_ with the number of
        // threads, and with this run still counted the slot would stay unused.
        running_.erase(description);
        scheduler_.SetRunning(description, false);
        Dispatch();
        idle_.notify_all();
    }
}

void NlmWorker::WaitIdle() {
    std::unique_lock lock(mutex_);
    // With no walking threads a queued run is never taken, and without the last condition this
    // would wait forever.
    idle_.wait(lock, [this] { return (waiting_.empty() && running_.empty()) || walkerCount_ == 0; });
}

void NlmWorker::OpenLog(const JobRecord& job, JobLog& log, bool append) {
    const LogLocation where = LogLocationOf(job);
    const std::string place = UpperDos(where.DosText());
    // Set before Open, and with the place captured by value, because the log keeps the hooks after
    // this method returns. They tell whether a file found there is this NLM's, remember the one
    // written and note it for the monitoring to pass over.
    log.Hooks({[this, place](int fd) { return writtenLogs_.Wrote(place, WrittenLogs::IdentityOf(fd)); },
               [this, place](int fd) { writtenLogs_.Remember(place, fd); }, [this](int fd) { ownFiles_.Note(fd); }});
    log.WhenFound([this, description = job.Description().Str()](std::string_view file, std::string_view signature) {
        if (const ServerLog* events = serverLog_.load()) events->Found(description, file, signature);
    });
    std::string error;
    UniqueFd root = OpenVolumeRoot(settings_.volumes, where.volume, error);
    UniqueFd dir;
    if (root.Valid()) dir = OpenDirectoryBelow(root.Get(), where.directory, job.IsAccessMonitoringJob(), error);
    // Each step runs only if the one before succeeded, so error still holds the first failure. The
    // job runs on all the same, with its lines sent to qmserver's log.
    if (!dir.Valid() || !log.Open(dir.Get(), where.fileName, append, error)) {
        log.OpenToStandardError(job.Description().View(), [this](const std::string& line) { Log(line); });
        log.Line("log file " + where.DosText() + " can't be written: " + error);
    }
}

void NlmWorker::SendMessages(const JobRecord& job, const std::string& line, JobLog& log) {
    std::string error;
    UniqueFd sys = OpenVolumeRoot(settings_.volumes, "SYS:", error);
    for (int slot = 1; slot <= JobRecord::kSlots; ++slot) {
        const std::string recipient = WireText(job.Recipient(slot));
        if (recipient.empty()) continue;
        // The key for the message file: recipient "supervisor" gives SYS:\MAIL\SUPERVISOR.MSG.
        const std::string place = "SYS:\\MAIL\\" + UpperDos(recipient) + ".MSG";
        const OwnFileHooks hooks{
            [&](int fd) { return writtenLogs_.Wrote(place, WrittenLogs::IdentityOf(fd), WrittenLogs::Kind::kMessage); },
            [&](int fd) { writtenLogs_.Remember(place, fd, WrittenLogs::Kind::kMessage); },
            [this](int fd) { ownFiles_.Note(fd); }};
        // A failure is noted and the next recipient still gets a try. If SYS: couldn't be opened,
        // each recipient's line carries that same reason.
        if (!sys.Valid() || !AppendMessage(sys.Get(), recipient, line, error, hooks))
            log.Line("Message to " + recipient + " not sent: " + error);
    }
}

// Runs on a walking thread without the mutex, so it works from the run's own copy of the job and
// leaves storing the result to Walk.
JobResult NlmWorker::RunJob(Run& run) {
    const JobRecord& job = run.job;
    const std::string description = job.Description().Str();
    JobLog log;
    OpenLog(job, log, job.AppendLog() != 0);
    log.Header(description, clock_.LocalNow());
    // Loaded once, so the start and the end of a run go to the same log even if ReportRunsTo
    // changes it in between.
    const ServerLog* events = serverLog_.load();
    if (events) events->JobStarted(description);
    ScannerSettings scan{settings_.engine.get(), &scanThreads_, {}, {}, &ownFiles_};
    scan.cleanRecord = cleanRecord_.get();
    Scanner scanner(settings_.volumes, log, run.stop, std::move(scan));
    scanner.WhenWritten([this](int dirFd, const std::string& name) { ownFiles_.NoteAt(dirFd, name); });
    const bool ok = scanner.Run(job);
    if (cleanRecord_) {
        // Done after each run, not only at shutdown. The callback looks the path up on the volumes
        // again, so that records can be checked against the files there now.
        cleanRecord_->Flush([this](const std::string& path, const FileIdentity& identity) {
            return RecordRules::StillThere(settings_.volumes, path, identity);
        });
    }
    JobResult result{ok ? JobResult::kDoneOk : JobResult::kFailed, clock_.LocalNow(), scanner.Counts().filesScanned,
                     scanner.Counts().virusesFound, scanner.Counts().filesLeft};
    const std::string summary =
        std::string(ok ? "Finished " : "Failed ") + DateTimeText(result.finished) + ": " + SummaryText(scanner.Counts());
    log.Line(summary);
    if (events) events->JobEnded(description, ok, SummaryText(scanner.Counts()));
    // Comes after the summary line, so a message that can't be sent is noted below it in the job's
    // log and doesn't change the result.
    if (job.SendMessage()) SendMessages(job, "Job " + description + ": " + summary, log);
    return result;
}


}  // namespace qm::server
