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

    // An empty directory keeps the jobs in memory only.
    explicit JobStore(std::string stateDirectory) : directory_(std::move(stateDirectory)) {}

    // False (with a reason) when the snapshot exists but can't be read or is damaged. A
    // damaged journal entry ends the journal there (what came before it is kept).
    bool Load(std::string& error);
    // A new description adds a job, a known one replaces its record.
    bool Submit(const JobRecord& record, std::string& error);
    // The job leaves the store. False when no job has that description (error empty) or
    // the change can't be written (error says why; the job is gone all the same, and the
    // next change writes the whole store).
    bool Deactivate(const std::string& description, std::string& error);
    const JobRecord* Find(const std::string& description) const;
    // Descriptions of the active jobs in description order.
    std::vector<std::string> ActiveDescriptions() const;
    // The records of the active jobs in description order.
    std::vector<JobRecord> ActiveJobs() const;

private:
    std::string PathOf(const char* name) const { return directory_ + "/" + name; }
    bool LoadSnapshot(std::string& error);
    void ReplayJournal();
    // Writes the change to the journal, or the whole store when the journal is due for
    // compaction or an earlier write failed.
    bool Record(char kind, const std::string& payload, std::string& error);
    bool Append(const std::string& entry, std::string& error);
    bool Compact(std::string& error);
    std::uint64_t SnapshotSize() const;

    std::string directory_;
    std::map<std::string, JobRecord> jobs_;
    std::string snapshotDigest_;       // of the snapshot file as it is on disk
    std::uint64_t journalBytes_ = 0;   // 0: no journal yet
    // The files may miss a change or hold records that left; also until Load, so a store
    // used without loading first writes all it holds.
    bool compactionDue_ = true;
};

}  // namespace qm::server
