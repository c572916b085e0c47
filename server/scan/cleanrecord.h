#pragma once
// The clean-verdict record: the verdicts of files that the engine found clean (or not fully
// scanned for a limit of its own), each under the file's identity and the engine's
// generation, so a scheduled run does not read again what has not changed since.
//
// A verdict stands only for the same file with the same bytes judged by an engine of the
// same generation (CompiledEngine::Generation) in the same mode (a QuickScan verdict never
// stands for a full scan, nor the other way). The file's identity is its device, inode,
// size, and modification and change times to the nanosecond. Contents can't change without
// a new modification time or, when that is set back by hand, a new change time, which only
// the kernel sets; the scanner records a file only when both times are older than the
// run's start by the file system's granularity (so a change in the same tick can't hide)
// and only on file systems whose times the local kernel sets. What the record can't see is
// a write to the block device below the file system.
//
// With a state directory it lies in CLEAN.QMS there, a header and entries each with a
// check: what a run records is appended at once at the run's end (and in between every
// 64 KB), never the whole file for each verdict; when the file has grown past twice the
// live entries, or was damaged, it is written anew through a temporary file and a rename,
// less the entries of an older generation and those of files no longer there. A file that
// does not parse is read as far as it does (the rest ignored, a log line) and written anew.
// Without a state directory the record is kept in memory only. Either way it holds at most
// kMaxEntries; the least recently used go first.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace qm::server {

// A file as far as a verdict goes.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::uint32_t modifiedNanoseconds = 0;
    std::int64_t changedSeconds = 0;
    std::uint32_t changedNanoseconds = 0;

    static FileIdentity Of(const struct stat& info);
    bool operator==(const FileIdentity&) const = default;
};

enum class ScanMode : std::uint8_t { kFull = 0, kQuick = 1 };

struct RecordedVerdict {
    bool notFullyScanned = false;  // a limit of the engine's, or an encrypted archive: name says which
    std::string name;
    std::string compressedKind;  // what WarnCompressed says of the file ("ZIP", "gzip"...), or empty
    bool operator==(const RecordedVerdict&) const = default;
};

class CleanRecord {
public:
    static constexpr const char* kFileName = "CLEAN.QMS";
    static constexpr std::size_t kMaxEntries = std::size_t{1} << 20;
    // Larger than this the file is not read (kMaxEntries of the longest entries fit).
    static constexpr std::uint64_t kMaxFileBytes = std::uint64_t{1} << 30;
    using Log = std::function<void(const std::string&)>;
    // Whether a recorded file is still there as recorded (a compaction drops the others).
    using StillThere = std::function<bool(const std::string& path, const FileIdentity& identity)>;

    // Reads the record of the state directory; empty: in memory only.
    CleanRecord(std::string stateDirectory, Log log);
    ~CleanRecord();  // what was recorded since the last flush is written
    CleanRecord(const CleanRecord&) = delete;
    CleanRecord& operator=(const CleanRecord&) = delete;

    // The verdict recorded for the file at path when it is this file, judged in this mode
    // by an engine of this generation.
    std::optional<RecordedVerdict> Lookup(const std::string& path, ScanMode mode, const FileIdentity& identity,
                                          const std::string& generation);
    // The same for several files at once (a directory's), under one lock.
    struct Query {
        const std::string* path;
        ScanMode mode;
        FileIdentity identity;
    };
    std::vector<std::optional<RecordedVerdict>> Lookup(const std::vector<Query>& queries, const std::string& generation);
    void Record(const std::string& path, ScanMode mode, const FileIdentity& identity, const std::string& generation,
                const RecordedVerdict& verdict);
    // Writes what was recorded since the last flush; the whole file anew when it is due.
    void Flush(const StillThere& stillThere = {});

    std::size_t Entries() const;

private:
    struct Entry {
        FileIdentity identity;
        std::uint32_t generation = 0;
        RecordedVerdict verdict;
        std::uint64_t used = 0;
    };
    static std::string Key(const std::string& path, ScanMode mode);
    void Load();
    bool Parse(const std::string& bytes, std::size_t& goodBytes);
    std::uint32_t GenerationId(const std::string& generation);
    void Append(char type, const std::string& payload);
    void AppendEntry(const std::string& key, const Entry& entry);
    void EvictLocked();
    void WriteWholeLocked(const StillThere& stillThere);
    void AppendPendingLocked();

    const std::string directory_;
    const std::string path_;
    const Log log_;
    mutable std::shared_mutex mutex_;  // shared by lookups, exclusive for every change
    std::unordered_map<std::string, Entry> entries_;  // by mode and path
    std::vector<std::string> generations_;            // by id
    std::unordered_map<std::string, std::uint32_t> generationIds_;
    std::vector<bool> generationWritten_;             // in the file as it is now
    std::uint32_t newestGeneration_ = 0;              // the last one recorded
    bool anyGeneration_ = false;
    std::atomic<std::uint64_t> uses_{0};  // the count of uses, for the least recently used
    std::string pending_;       // entries to append
    std::uint64_t fileBytes_ = 0;  // the file's size as written
    bool writeWhole_ = false;   // damaged, or not there yet
    bool failureLogged_ = false;
};

}  // namespace qm::server
