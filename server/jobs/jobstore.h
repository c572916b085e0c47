#pragma once
// The NLM's active jobs: every submitted record by its description, until it is
// deactivated. Kept in the state directory as a snapshot, JOBS.DAT, and a journal beside
// it, JOBS.JNL, so a submit or a deactivation costs one appended entry and a sync, not a
// rewrite of every job. The journal names the snapshot it follows (by digest) and each
// entry carries a check, so a torn last entry loses only that entry, and a journal left
// from before a newer snapshot is not replayed over it. When the journal grows past a
// multiple of the live jobs' size, the snapshot is written anew (temporary file, sync,
// rename) and the journal starts over: the files stay proportional to the active jobs.
// The results of the runs are the worker's (RESULTS.QMS beside them).
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "wire/jobrecord.h"

namespace qm::server {

class JobStore {
public:
    static constexpr const char* kFileName = "JOBS.DAT";
    static constexpr const char* kJournalName = "JOBS.JNL";
    // The journal is compacted once it is larger than this many times the snapshot of
    // the live jobs, and larger than kMinimumJournalBytes.
    static constexpr std::uint64_t kJournalFactor = 2;
    static constexpr std::uint64_t kMinimumJournalBytes = 64 * 1024;

    static constexpr const char* kDamagedJournalName = "JOBS.JNL.damaged";
    using Log = std::function<void(const std::string&)>;

    // An empty directory keeps the jobs in memory only. log: qmserver's log (a journal
    // kept aside is said there); empty: standard error.
    explicit JobStore(std::string stateDirectory, Log log = {})
        : directory_(std::move(stateDirectory)), log_(std::move(log)) {}

    // False (with a reason) when the snapshot exists but can't be read or is damaged. A
    // journal that can't be read or does not parse to its end is logged and kept aside as
    // JOBS.JNL.damaged; the changes read from it before the damage are kept (written into
    // a new snapshot at once).
    bool Load(std::string& error);
    // A new description adds a job, a known one replaces its record. A change is made
    // only once it is written: false (error says why) leaves the store as it was.
    bool Submit(const JobRecord& record, std::string& error);
    // The job leaves the store. False when no job has that description (error empty) or
    // the change can't be written (error says why; the job stays).
    bool Deactivate(const std::string& description, std::string& error);
    const JobRecord* Find(const std::string& description) const;
    // Descriptions of the active jobs in description order.
    std::vector<std::string> ActiveDescriptions() const;
    // The records of the active jobs in description order.
    std::vector<JobRecord> ActiveJobs() const;

private:
    using Jobs = std::map<std::string, JobRecord>;
    std::string PathOf(const char* name) const { return directory_ + "/" + name; }
    bool LoadSnapshot(std::string& error);
    void ReplayJournal();
    // The journal is not replayed to its end: it goes aside, and what was replayed goes
    // into a new snapshot.
    void KeepJournalAside(const std::string& why, bool replayedChanges);
    // Writes the change (an entry of the kind, and how it changes the jobs) to the
    // journal, or the whole store changed so when the journal is due for compaction or its
    // append fails; only then is the change made in memory.
    bool Record(char kind, const std::string& payload, const std::function<void(Jobs&)>& change, std::string& error);
    bool Append(const std::string& entry, std::string& error);
    bool Compact(const Jobs& jobs, std::string& error);
    std::uint64_t SnapshotSize() const;
    void Warn(const std::string& line) const;

    std::string directory_;
    Log log_;
    Jobs jobs_;
    std::string snapshotDigest_;       // of the snapshot file as it is on disk
    std::uint64_t journalBytes_ = 0;   // 0: no journal yet
    // The files may miss a change or hold records that left; also until Load, so a store
    // used without loading first writes all it holds.
    bool compactionDue_ = true;
};

}  // namespace qm::server
