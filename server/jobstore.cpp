#include "server/jobstore.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "server/sha256.h"
#include "server/statefile.h"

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

// Nothing when the file is not there.
std::optional<std::string> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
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
    const std::optional<std::string> data = ReadFile(path);
    snapshotDigest_ = Digest(data.value_or(""));
    if (!data) return true;  // nothing stored yet
    if (data->size() < 4 || std::memcmp(data->data(), kMagic, 4) != 0 || (data->size() - 4) % kEntrySize != 0) {
        error = path + ": not a job store";
        return false;
    }
    for (std::size_t at = 4; at < data->size(); at += kEntrySize) {
        const auto* p = reinterpret_cast<const unsigned char*>(data->data() + at);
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
    const std::optional<std::string> data = ReadFile(PathOf(kJournalName));
    // No journal, a torn header, or one that follows an older snapshot: it adds nothing,
    // and the next change starts a new one.
    if (!data || data->size() < kJournalHeaderSize || std::memcmp(data->data(), kJournalMagic, 4) != 0 ||
        data->compare(4, 32, snapshotDigest_) != 0)
        return;
    std::size_t at = kJournalHeaderSize;
    while (at + 3 <= data->size()) {
        const char kind = (*data)[at];
        const std::size_t length = static_cast<unsigned char>((*data)[at + 1]) |
                                   static_cast<std::size_t>(static_cast<unsigned char>((*data)[at + 2])) << 8;
        const std::size_t end = at + 3 + length + kCheckSize;
        if (end > data->size()) break;
        const std::string_view entry(data->data() + at, 3 + length);
        if (data->compare(at + 3 + length, kCheckSize, Check(entry)) != 0) break;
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
        at = end;
    }
    journalBytes_ = at;
    // A torn or damaged entry ends what is replayed; nothing may follow it in the file.
    if (at != data->size()) compactionDue_ = true;
}

std::uint64_t JobStore::SnapshotSize() const { return 4 + jobs_.size() * kEntrySize; }

bool JobStore::Record(char kind, const std::string& payload, std::string& error) {
    if (directory_.empty()) return true;
    const std::string entry = JournalEntry(kind, payload);
    const std::uint64_t limit = std::max(kMinimumJournalBytes, kJournalFactor * SnapshotSize());
    if (!compactionDue_ && journalBytes_ + entry.size() <= limit) {
        if (Append(entry, error)) return true;
        // The journal may now end in a torn entry: only a whole new store can follow.
        compactionDue_ = true;
        return false;
    }
    compactionDue_ = true;
    return Compact(error);
}

bool JobStore::Append(const std::string& entry, std::string& error) {
    const std::string path = PathOf(kJournalName);
    const bool fresh = journalBytes_ == 0;
    std::string data;
    if (fresh) data = std::string(kJournalMagic, 4) + snapshotDigest_;
    data += entry;
    const int flags = fresh ? O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC : O_WRONLY | O_APPEND | O_CLOEXEC;
    int fd = ::open(path.c_str(), flags, 0600);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    const bool ok = WriteAll(fd, data) && ::fdatasync(fd) == 0;
    if (!ok) error = path + ": " + std::strerror(errno);
    ::close(fd);
    if (!ok) return false;
    if (fresh) SyncDirectory(directory_);
    journalBytes_ += data.size();
    return true;
}

bool JobStore::Compact(std::string& error) {
    std::string out(kMagic, 4);
    for (const auto& [description, record] : jobs_) out += static_cast<char>(1) + RecordBytes(record);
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
    jobs_[record.Description().Str()] = record;
    return Record(kSubmitted, RecordBytes(record), error);
}

bool JobStore::Deactivate(const std::string& description, std::string& error) {
    if (jobs_.erase(description) == 0) return false;
    return Record(kDeactivated, description, error);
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
