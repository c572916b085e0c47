#include "server/jobs/jobstore.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>

#include "server/base/sha256.h"
#include "server/base/statefile.h"

namespace qm::server {
namespace {

// The snapshot: magic, then per job an active byte (always 1 now; stores written before
// deactivated jobs left the store hold 0 for those) and the record.
constexpr char kMagic[4] = {'Q', 'M', 'J', '2'};
constexpr std::size_t kEntrySize = 1 + JobRecord::kSize;
// The journal: magic and the digest of the snapshot it follows, then entries of a kind
// byte, a 16-bit little-endian length, the payload and a check of what came before it.
constexpr char kJournalMagic[4] = {'Q', 'M', 'J', 'L'};
constexpr std::size_t kJournalHeaderSize = 4 + 32;
constexpr std::size_t kCheckSize = 8;
constexpr char kSubmitted = 'S';    // payload: the record
constexpr char kDeactivated = 'D';  // payload: the description

std::string Digest(std::string_view data) {
    const Sha256::Digest digest = Sha256::Of(data);
    return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

std::string Check(std::string_view entry) { return Digest(entry).substr(0, kCheckSize); }

std::string JournalEntry(char kind, const std::string& payload) {
    std::string entry(1, kind);
    entry += static_cast<char>(payload.size() & 0xFF);
    entry += static_cast<char>(payload.size() >> 8);
    entry += payload;
    return entry + Check(entry);
}

std::string RecordBytes(const JobRecord& record) {
    return std::string(reinterpret_cast<const char*>(record.bytes.data()), JobRecord::kSize);
}

}  // namespace

bool JobStore::Load(std::string& error) {
    jobs_.clear();
    journalBytes_ = 0;
    compactionDue_ = false;
    if (directory_.empty()) return true;
    if (!LoadSnapshot(error)) return false;
    ReplayJournal();
    return true;
}

bool JobStore::LoadSnapshot(std::string& error) {
    const std::string path = PathOf(kFileName);
    std::string data;
    switch (ReadStateFile(path, data, error)) {
        case StateFileRead::kMissing:  // nothing stored yet
            snapshotDigest_ = Digest("");
            return true;
        case StateFileRead::kRefused:
            error = path + ": " + error;
            return false;
        case StateFileRead::kRead:
            break;
    }
    snapshotDigest_ = Digest(data);
    if (data.size() < 4 || std::memcmp(data.data(), kMagic, 4) != 0 || (data.size() - 4) % kEntrySize != 0) {
        error = path + ": not a job store";
        return false;
    }
    for (std::size_t at = 4; at < data.size(); at += kEntrySize) {
        const auto* p = reinterpret_cast<const unsigned char*>(data.data() + at);
        if (p[0] == 0) {
            compactionDue_ = true;  // a deactivated job of an older store: it leaves at the next write
            continue;
        }
        JobRecord record;
        std::memcpy(record.bytes.data(), p + 1, JobRecord::kSize);
        jobs_[record.Description().Str()] = record;
    }
    return true;
}

void JobStore::ReplayJournal() {
    std::string data, error;
    switch (ReadStateFile(PathOf(kJournalName), data, error)) {
        case StateFileRead::kMissing:
            return;
        case StateFileRead::kRefused:
            KeepJournalAside("can't be read: " + error, false);
            return;
        case StateFileRead::kRead:
            break;
    }
    if (data.size() < kJournalHeaderSize || std::memcmp(data.data(), kJournalMagic, 4) != 0) {
        KeepJournalAside("does not parse: not a journal", false);
        return;
    }
    // A journal left by a crash between a new snapshot and its own removal names the
    // snapshot before: what it holds is in the new one already.
    if (data.compare(4, 32, snapshotDigest_) != 0) {
        KeepJournalAside("follows another " + std::string(kFileName) + " than this one", false);
        return;
    }
    std::size_t at = kJournalHeaderSize;
    int changes = 0;
    while (at + 3 <= data.size()) {
        const char kind = data[at];
        const std::size_t length = static_cast<unsigned char>(data[at + 1]) |
                                   static_cast<std::size_t>(static_cast<unsigned char>(data[at + 2])) << 8;
        const std::size_t end = at + 3 + length + kCheckSize;
        if (end > data.size()) break;
        const std::string_view entry(data.data() + at, 3 + length);
        if (data.compare(at + 3 + length, kCheckSize, Check(entry)) != 0) break;
        const std::string payload(entry.substr(3));
        if (kind == kSubmitted && payload.size() == JobRecord::kSize) {
            JobRecord record;
            std::memcpy(record.bytes.data(), payload.data(), JobRecord::kSize);
            jobs_[record.Description().Str()] = record;
        } else if (kind == kDeactivated) {
            jobs_.erase(payload);
        } else {
            break;
        }
        ++changes;
        at = end;
    }
    journalBytes_ = at;
    // A torn last entry (a crash while it was written) or a damaged one ends what is
    // replayed; nothing may follow it in the file.
    if (at != data.size())
        KeepJournalAside("does not parse after " + std::to_string(changes) + " changes", changes > 0);
}

void JobStore::KeepJournalAside(const std::string& why, bool replayedChanges) {
    const std::string journal = PathOf(kJournalName);
    const std::string aside = PathOf(kDamagedJournalName);
    if (std::rename(journal.c_str(), aside.c_str()) != 0) {
        Warn(journal + " " + why + "; it can't be kept aside (" + std::strerror(errno) +
             "), the next change writes the whole store");
        compactionDue_ = true;
        return;
    }
    journalBytes_ = 0;
    Warn(journal + " " + why + "; kept aside as " + kDamagedJournalName);
    if (!replayedChanges) return;
    std::string error;
    if (Compact(jobs_, error)) return;
    // Without a new snapshot the changes read are only in the journal: it goes back.
    std::rename(aside.c_str(), journal.c_str());
    compactionDue_ = true;
    Warn(error);
}

void JobStore::Warn(const std::string& line) const {
    if (log_) log_("job store: " + line);
    else std::fprintf(stderr, "qmserver: job store: %s\n", line.c_str());
}

std::uint64_t JobStore::SnapshotSize() const { return 4 + jobs_.size() * kEntrySize; }

bool JobStore::Record(char kind, const std::string& payload, const std::function<void(Jobs&)>& change,
                      std::string& error) {
    error.clear();
    if (directory_.empty()) {
        change(jobs_);
        return true;
    }
    const std::string entry = JournalEntry(kind, payload);
    const std::uint64_t limit = std::max(kMinimumJournalBytes, kJournalFactor * SnapshotSize());
    if (!compactionDue_ && journalBytes_ + entry.size() <= limit) {
        if (Append(entry, error)) {
            change(jobs_);
            return true;
        }
        // The whole store, changed, is written instead.
    }
    Jobs changed = jobs_;
    change(changed);
    std::string whole;
    if (!Compact(changed, whole)) {
        compactionDue_ = true;
        error = error.empty() ? whole : error + "; " + whole;
        return false;
    }
    jobs_ = std::move(changed);
    error.clear();
    return true;
}

bool JobStore::Append(const std::string& entry, std::string& error) {
    const std::string path = PathOf(kJournalName);
    if (journalBytes_ == 0) {
        if (!WriteFileWhole(path, std::string(kJournalMagic, 4) + snapshotDigest_ + entry, error)) return false;
        journalBytes_ = kJournalHeaderSize + entry.size();
        return true;
    }
    const host::UniqueFd fd = OpenStateFileToAppend(path, journalBytes_, error);
    if (!fd.Valid()) return false;
    if (WriteAll(fd.Get(), entry) && ::fdatasync(fd.Get()) == 0) {
        journalBytes_ += entry.size();
        return true;
    }
    error = path + ": " + std::strerror(errno);
    // What a failed write left of the entry goes, so no restart replays a change that
    // was refused; when it can't, only a whole new store can follow.
    if (::ftruncate(fd.Get(), static_cast<off_t>(journalBytes_)) != 0 || ::fdatasync(fd.Get()) != 0)
        compactionDue_ = true;
    return false;
}

bool JobStore::Compact(const Jobs& jobs, std::string& error) {
    std::string out(kMagic, 4);
    for (const auto& [description, record] : jobs) out += static_cast<char>(1) + RecordBytes(record);
    if (!WriteFileWhole(PathOf(kFileName), out, error)) return false;
    // The old journal names the old snapshot, so even when it outlives this (a crash
    // before the unlink), it is never replayed over the new one.
    snapshotDigest_ = Digest(out);
    ::unlink(PathOf(kJournalName).c_str());
    journalBytes_ = 0;
    compactionDue_ = false;
    return true;
}

bool JobStore::Submit(const JobRecord& record, std::string& error) {
    return Record(kSubmitted, RecordBytes(record),
                  [&](Jobs& jobs) { jobs[record.Description().Str()] = record; }, error);
}

bool JobStore::Deactivate(const std::string& description, std::string& error) {
    error.clear();
    if (jobs_.count(description) == 0) return false;
    return Record(kDeactivated, description, [&](Jobs& jobs) { jobs.erase(description); }, error);
}

const JobRecord* JobStore::Find(const std::string& description) const {
    auto it = jobs_.find(description);
    return it == jobs_.end() ? nullptr : &it->second;
}

std::vector<std::string> JobStore::ActiveDescriptions() const {
    std::vector<std::string> out;
    for (const auto& [description, record] : jobs_) out.push_back(description);
    return out;
}

std::vector<JobRecord> JobStore::ActiveJobs() const {
    std::vector<JobRecord> out;
    for (const auto& [description, record] : jobs_) out.push_back(record);
    return out;
}

}  // namespace qm::server
