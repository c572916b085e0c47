/*
 * Keeps verdicts in a map by mode and path and mirrors its changes in a log file. The constructor
 * replays the file into the map; Record and a Lookup that meets a stale entry change the map and
 * queue frames in pending_. Flush, or Record once enough has gathered, appends those frames or
 * writes the whole file from the map. The map is what counts: when the file is in doubt,
 * writeWhole_ makes the next flush rebuild it. Apart from the constructor's load, every change is
 * made under the exclusive lock, which the Locked functions expect their caller to hold.
 */
#include "server/scan/cleanrecord.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/uniquefd.h"
#include "server/base/statefile.h"

namespace qm::server {
namespace {

using host::UniqueFd;

// The file: the header, then entries, each: payload length (32 bits), type, payload, and a
// 64-bit FNV-1a check of type and payload. Numbers are little-endian.
constexpr std::string_view kHeader = "QMCLEAN1";
// The bytes around a payload: length, type and check, 13 in all.
constexpr std::size_t kEntryFrame = 4 + 1 + 8;
// Far above what is written: the largest verdict payload is 55 bytes of numbers and two texts of 2
// + 4096 bytes, 8251 in all. A greater length in the file means damage.
constexpr std::uint32_t kMaxPayload = 64 * 1024;
constexpr std::size_t kFlushBytes = 64 * 1024;
constexpr char kGeneration = 'G';  // id (32), generation (64 hex digits)
constexpr char kVerdict = 'V';     // see AppendEntry
constexpr char kDropped = 'D';     // mode (8), path
// The file holds the index into this table, so the order must stay and a new kind goes at the end.
// Index 0 stands for no kind.
const char* const kKinds[] = {"", "ZIP", "ARJ", "LZH", "gzip"};

// The type is mixed in before the payload, so a changed type byte fails the check as well. The
// length is not covered, but a wrong one moves the place where the check is read.
std::uint64_t Check(char type, std::string_view payload) {
    std::uint64_t hash = 14695981039346656037ull;
    const auto mix = [&](unsigned char c) {
        hash ^= c;
        hash *= 1099511628211ull;
    };
    mix(static_cast<unsigned char>(type));
    for (const char c : payload) mix(static_cast<unsigned char>(c));
    return hash;
}

// Copies the value's bytes as they lie in memory, so the file is little-endian because the machine
// is. T decides the width and must match the Get that reads it.
template <typename T>
void Put(std::string& out, T value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}
// Writes a 16-bit length and then the bytes. The cut at 4096 keeps the length in range and the
// payload below kMaxPayload.
void PutText(std::string& out, std::string_view text) {
    text = text.substr(0, 4096);
    Put<std::uint16_t>(out, static_cast<std::uint16_t>(text.size()));
    out.append(text);
}

// Reads a payload's fields in the order they were put. A read past the end gives zero or an empty
// text and clears ok_ for good, so Parse can take all fields first and ask Done once.
class Fields {
public:
    explicit Fields(std::string_view bytes) : bytes_(bytes) {}
    template <typename T>
    T Get() {
        T value{};
        // at_ never passes the end, so this subtraction can't wrap around.
        if (bytes_.size() - at_ < sizeof value) {
            ok_ = false;
            return value;
        }
        std::memcpy(&value, bytes_.data() + at_, sizeof value);
        at_ += sizeof value;
        return value;
    }
    std::string Text() {
        const auto size = Get<std::uint16_t>();
        if (!ok_ || bytes_.size() - at_ < size) {
            ok_ = false;
            return {};
        }
        std::string text(bytes_.substr(at_, size));
        at_ += size;
        return text;
    }
    // Bytes left over count as failure too: a payload must be used up exactly.
    bool Done() const { return ok_ && at_ == bytes_.size(); }

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

std::string Frame(char type, const std::string& payload) {
    std::string out;
    Put<std::uint32_t>(out, static_cast<std::uint32_t>(payload.size()));
    out.push_back(type);
    out += payload;
    Put<std::uint64_t>(out, Check(type, payload));
    return out;
}

// A kind not in the table gets 0 like an empty one, and comes back from the file as empty.
std::uint8_t KindNumber(const std::string& kind) {
    for (std::size_t i = 1; i < std::size(kKinds); ++i)
        if (kind == kKinds[i]) return static_cast<std::uint8_t>(i);
    return 0;
}

}  // namespace

FileIdentity FileIdentity::Of(const struct stat& info) {
    return {static_cast<std::uint64_t>(info.st_dev),          static_cast<std::uint64_t>(info.st_ino),
            static_cast<std::uint64_t>(info.st_size),         static_cast<std::int64_t>(info.st_mtim.tv_sec),
            static_cast<std::uint32_t>(info.st_mtim.tv_nsec), static_cast<std::int64_t>(info.st_ctim.tv_sec),
            static_cast<std::uint32_t>(info.st_ctim.tv_nsec)};
}

// Relies on directory_ being declared before path_, which is built from it. An empty path_ means
// memory only everywhere below. Load takes no lock, since no other thread can have the object yet.
CleanRecord::CleanRecord(std::string stateDirectory, Log log)
    : directory_(std::move(stateDirectory)),
      path_(directory_.empty() ? std::string() : directory_ + "/" + kFileName),
      log_(std::move(log)) {
    if (!directory_.empty()) Load();
}

CleanRecord::~CleanRecord() { Flush(); }

// The mode becomes one leading digit, so the full and quick verdicts of a file are separate
// entries: "/a/b" is "0/a/b" or "1/a/b". AppendEntry and WriteWholeLocked take the key apart again
// by that first character.
std::string CleanRecord::Key(const std::string& path, ScanMode mode) {
    return static_cast<char>('0' + static_cast<int>(mode)) + path;
}

std::size_t CleanRecord::Entries() const {
    std::shared_lock lock(mutex_);
    return entries_.size();
}

std::optional<RecordedVerdict> CleanRecord::Lookup(const std::string& path, ScanMode mode, const FileIdentity& identity,
                                                   const std::string& generation) {
    return Lookup(std::vector<Query>{{&path, mode, identity}}, generation).front();
}

// Looked up by many scanning threads at once under the shared lock; an entry of no more
// use (another file at its path now, another engine) is dropped afterwards under the
// exclusive one.
std::vector<std::optional<RecordedVerdict>> CleanRecord::Lookup(const std::vector<Query>& queries,
                                                                const std::string& generation) {
    std::vector<std::optional<RecordedVerdict>> verdicts;
    verdicts.reserve(queries.size());
    std::vector<std::size_t> stale;
    // Stays empty when the generation was never seen here; then no entry can match, and each one
    // found is stale.
    std::optional<std::uint32_t> id;
    {
        std::shared_lock lock(mutex_);
        const auto found = generationIds_.find(generation);
        if (found != generationIds_.end()) id = found->second;
        for (std::size_t i = 0; i < queries.size(); ++i) {
            const Query& q = queries[i];
            const auto entry = entries_.find(Key(*q.path, q.mode));
            if (entry == entries_.end()) {
                verdicts.emplace_back();
            } else if (entry->second.identity == q.identity && id && entry->second.generation == *id) {
                // Other threads may store to the same entry under the shared lock, so the plain
                // field is written through an atomic_ref. Relaxed order is enough, as the number
                // only ranks entries for eviction.
                std::atomic_ref<std::uint64_t>(entry->second.used).store(++uses_, std::memory_order_relaxed);
                verdicts.emplace_back(entry->second.verdict);
            } else {
                verdicts.emplace_back();
                stale.push_back(i);
            }
        }
    }
    if (stale.empty()) return verdicts;
    // The shared lock can't be upgraded, so another thread may have changed the map in between;
    // each stale entry is looked up and judged again. A file queried twice is simply not found the
    // second time.
    std::unique_lock lock(mutex_);
    for (std::size_t i : stale) {
        const Query& q = queries[i];
        const auto entry = entries_.find(Key(*q.path, q.mode));
        // Recorded anew meanwhile: it stays.
        if (entry == entries_.end() || (entry->second.identity == q.identity && id && entry->second.generation == *id))
            continue;
        // Without this frame the next load would replay the old verdict and bring the entry back.
        if (!path_.empty()) {
            std::string payload;
            Put<std::uint8_t>(payload, static_cast<std::uint8_t>(q.mode));
            PutText(payload, *q.path);
            Append(kDropped, payload);
        }
        entries_.erase(entry);
    }
    return verdicts;
}

void CleanRecord::Record(const std::string& path, ScanMode mode, const FileIdentity& identity,
                         const std::string& generation, const RecordedVerdict& verdict) {
    std::unique_lock lock(mutex_);
    Entry entry{identity, GenerationId(generation), verdict, ++uses_};
    // Marks the generation whose entries survive the next whole write, even if an older one was
    // just recorded again.
    newestGeneration_ = entry.generation;
    anyGeneration_ = true;
    const std::string key = Key(path, mode);
    // Must come before the move below, which empties the entry's texts.
    AppendEntry(key, entry);
    entries_[key] = std::move(entry);
    if (entries_.size() > kMaxEntries) EvictLocked();
    // With a whole write due, the pending frames are not worth appending: that write is made from
    // the map and replaces them.
    if (pending_.size() >= kFlushBytes && !writeWhole_) AppendPendingLocked();
}

// Gives each generation text a small number, its index in generations_ and generationWritten_, so
// both must grow together. The numbers hold for this object only. Needs the exclusive lock or the
// constructor.
std::uint32_t CleanRecord::GenerationId(const std::string& generation) {
    const auto found = generationIds_.find(generation);
    if (found != generationIds_.end()) return found->second;
    const auto id = static_cast<std::uint32_t>(generations_.size());
    generations_.push_back(generation);
    generationIds_[generation] = id;
    generationWritten_.push_back(false);
    return id;
}

// In memory only nothing is queued, as pending_ would grow without ever being written.
void CleanRecord::Append(char type, const std::string& payload) {
    if (!path_.empty()) pending_ += Frame(type, payload);
}

void CleanRecord::AppendEntry(const std::string& key, const Entry& entry) {
    if (path_.empty()) return;
    // The generation's text goes ahead of its first verdict, because Parse refuses a verdict whose
    // generation number it has not met.
    if (!generationWritten_[entry.generation]) {
        std::string payload;
        Put<std::uint32_t>(payload, entry.generation);
        payload += generations_[entry.generation];
        Append(kGeneration, payload);
        generationWritten_[entry.generation] = true;
    }
    const FileIdentity& id = entry.identity;
    // The order and widths here must match Parse. The numbers take 55 bytes, so a path of 20
    // characters with an empty name makes a payload of 55 + 2 + 20 + 2 = 79 bytes and a frame of
    // 92.
    std::string payload;
    Put<std::uint32_t>(payload, entry.generation);
    Put<std::uint8_t>(payload, static_cast<std::uint8_t>(key[0] - '0'));
    Put<std::uint8_t>(payload, entry.verdict.notFullyScanned ? 1 : 0);
    Put<std::uint8_t>(payload, KindNumber(entry.verdict.compressedKind));
    Put(payload, id.device);
    Put(payload, id.inode);
    Put(payload, id.size);
    Put(payload, id.modifiedSeconds);
    Put(payload, id.modifiedNanoseconds);
    Put(payload, id.changedSeconds);
    Put(payload, id.changedNanoseconds);
    PutText(payload, std::string_view(key).substr(1));
    PutText(payload, entry.verdict.name);
    Append(kVerdict, payload);
}

void CleanRecord::EvictLocked() {
    // The least recently used eighth goes, so this is not done again for each verdict.
    std::vector<std::pair<std::uint64_t, const std::string*>> uses;
    uses.reserve(entries_.size());
    for (const auto& [key, entry] : entries_) uses.emplace_back(entry.used, &key);
    // The excess and an eighth of the limit: at 1048577 entries 1 + 131072 go and 917504 stay.
    const std::size_t drop = entries_.size() - kMaxEntries + kMaxEntries / 8;
    // Only splits the list so that the smallest use numbers stand in the first drop places; a full
    // sort is not needed.
    std::nth_element(uses.begin(), uses.begin() + static_cast<std::ptrdiff_t>(drop), uses.end());
    // The keys are copied first, since uses points into the map and erasing an entry destroys its
    // key.
    std::vector<std::string> dropped;
    for (std::size_t i = 0; i < drop; ++i) dropped.push_back(*uses[i].second);
    for (const std::string& key : dropped) entries_.erase(key);
    // No dropped frames are written for the evicted entries, so the file must be rebuilt or a load
    // would bring them back.
    writeWhole_ = !path_.empty();
}

void CleanRecord::Load() {
    std::string bytes;
    {
        // Only a regular file of its own name, never through a link, never waiting.
        const UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!fd.Valid()) {
            writeWhole_ = true;
            // A missing file is the normal first start and is not logged.
            if (errno != ENOENT) log_("clean-verdict record " + path_ + " can't be read (" + std::strerror(errno) +
                                      "): every file is scanned, and it is written anew");
            return;
        }
        struct stat info {};
        if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode) ||
            static_cast<std::uint64_t>(info.st_size) > kMaxFileBytes) {
            writeWhole_ = true;
            log_("clean-verdict record " + path_ + " is not a regular file of at most 1 GB: ignored, written anew");
            return;
        }
        bytes.resize(static_cast<std::size_t>(info.st_size));
        std::size_t filled = 0;
        // A read may return less than asked or be interrupted. If the file ends early, only the
        // bytes that came are kept and parsed.
        while (filled < bytes.size()) {
            const ssize_t n = ::read(fd.Get(), bytes.data() + filled, bytes.size() - filled);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            filled += static_cast<std::size_t>(n);
        }
        bytes.resize(filled);
    }
    std::size_t good = 0;
    // The entries replayed before the damage stay in the map, and the next flush writes them to a
    // new file.
    if (!Parse(bytes, good)) {
        writeWhole_ = true;
        log_("clean-verdict record " + path_ + " is damaged at byte " + std::to_string(good) + " of " +
             std::to_string(bytes.size()) + ": the rest is ignored (those files are scanned) and it is written anew");
    }
    fileBytes_ = bytes.size();
    if (entries_.size() > kMaxEntries) EvictLocked();
}

// Replays the entries in file order, later ones overriding earlier ones, and stops at the first
// that does not hold up. good is the offset after the last whole entry, which the caller logs.
bool CleanRecord::Parse(const std::string& bytes, std::size_t& good) {
    good = 0;
    if (bytes.size() < kHeader.size() || bytes.compare(0, kHeader.size(), kHeader) != 0) return bytes.empty();
    std::size_t at = kHeader.size();
    good = at;
    std::vector<bool> known;  // the file's generation ids seen so far
    std::unordered_map<std::uint32_t, std::uint32_t> ours;
    while (at < bytes.size()) {
        if (bytes.size() - at < kEntryFrame) return false;
        std::uint32_t length = 0;
        std::memcpy(&length, bytes.data() + at, sizeof length);
        // The frame is known to fit from the test above, so the subtraction can't wrap around, and
        // a length that runs past the end is caught before anything is read by it.
        if (length > kMaxPayload || bytes.size() - at - kEntryFrame < length) return false;
        const char type = bytes[at + 4];
        const std::string_view payload(bytes.data() + at + 5, length);
        std::uint64_t check = 0;
        std::memcpy(&check, bytes.data() + at + 5 + length, sizeof check);
        if (check != Check(type, payload)) return false;
        Fields f(payload);
        if (type == kGeneration) {
            const auto id = f.Get<std::uint32_t>();
            // substr throws when it starts past the end, so the start is held to the payload's
            // size; the length is tested next.
            const std::string generation(payload.substr(std::min<std::size_t>(4, payload.size())));
            if (payload.size() != 4 + 64) return false;
            const std::uint32_t mine = GenerationId(generation);
            generationWritten_[mine] = true;
            // Translates the file's number to this object's: the file may call a generation 3 that
            // is 0 here.
            ours[id] = mine;
        } else if (type == kVerdict) {
            const auto id = f.Get<std::uint32_t>();
            const auto mode = f.Get<std::uint8_t>();
            const auto flags = f.Get<std::uint8_t>();
            const auto kind = f.Get<std::uint8_t>();
            Entry entry;
            entry.identity.device = f.Get<std::uint64_t>();
            entry.identity.inode = f.Get<std::uint64_t>();
            entry.identity.size = f.Get<std::uint64_t>();
            entry.identity.modifiedSeconds = f.Get<std::int64_t>();
            entry.identity.modifiedNanoseconds = f.Get<std::uint32_t>();
            entry.identity.changedSeconds = f.Get<std::int64_t>();
            entry.identity.changedNanoseconds = f.Get<std::uint32_t>();
            const std::string path = f.Text();
            entry.verdict.name = f.Text();
            const auto generation = ours.find(id);
            // Every field is checked before the map is touched, so the cast to ScanMode and the
            // index into kKinds below stay in range.
            if (!f.Done() || mode > 1 || flags > 1 || kind >= std::size(kKinds) || generation == ours.end()) return false;
            entry.generation = generation->second;
            entry.verdict.notFullyScanned = flags == 1;
            entry.verdict.compressedKind = kKinds[kind];
            // Lookups are not written to the file, so after a load the age of an entry is its
            // place in the file.
            entry.used = ++uses_;
            newestGeneration_ = entry.generation;
            anyGeneration_ = true;
            entries_[Key(path, static_cast<ScanMode>(mode))] = std::move(entry);
        } else if (type == kDropped) {
            const auto mode = f.Get<std::uint8_t>();
            const std::string path = f.Text();
            if (!f.Done() || mode > 1) return false;
            entries_.erase(Key(path, static_cast<ScanMode>(mode)));
        } else {
            return false;
        }
        at += kEntryFrame + length;
        good = at;
    }
    return true;
}

// The size test comes first, because only that branch passes stillThere on; a write that is due
// for another reason keeps entries without asking after their files. With 1000 entries live is
// 165536, so the file is compacted once it and the pending frames pass 331072 bytes.
void CleanRecord::Flush(const StillThere& stillThere) {
    std::unique_lock lock(mutex_);
    if (path_.empty()) return;
    // Twice the live entries' size (each some 100 bytes) and more than a few blocks: anew.
    const std::uint64_t live = entries_.size() * 100 + 64 * 1024;
    // Files gone since are looked for when the record has grown, not when it is first written.
    if (fileBytes_ + pending_.size() > 2 * live) WriteWholeLocked(stillThere);
    else if (writeWhole_) WriteWholeLocked({});
    else if (!pending_.empty()) AppendPendingLocked();
}

void CleanRecord::AppendPendingLocked() {
    // Without O_CREAT a missing file fails to open and so falls to the whole write, which starts
    // with the header.
    UniqueFd fd(::open(path_.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    // A size other than fileBytes_ means something else changed the file, and appending could put
    // frames after a torn or foreign end.
    if (!fd.Valid() || ::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uint64_t>(info.st_size) != fileBytes_) {
        // Not the file as this record wrote it: the whole record goes anew.
        WriteWholeLocked({});
        return;
    }
    if (!WriteAll(fd.Get(), pending_)) {
        // A torn append is a damaged end the next load reads past; the next flush starts over.
        writeWhole_ = true;
        if (!failureLogged_) log_("clean-verdict record " + path_ + " can't be written: " + std::strerror(errno));
        failureLogged_ = true;
        return;
    }
    fileBytes_ += pending_.size();
    pending_.clear();
}

// Prunes the map itself, not just the file, so the dropped entries are gone for lookups too, even
// if the write fails. stillThere runs under the exclusive lock and must not call back into this
// record.
void CleanRecord::WriteWholeLocked(const StillThere& stillThere) {
    // Only the newest generation's entries, and only those of files still there.
    for (auto it = entries_.begin(); it != entries_.end();) {
        const bool keep = anyGeneration_ && it->second.generation == newestGeneration_ &&
                          (!stillThere || stillThere(it->first.substr(1), it->second.identity));
        it = keep ? std::next(it) : entries_.erase(it);
    }
    // The new file starts with no generations, so AppendEntry has to write the text again before
    // the first verdict.
    std::fill(generationWritten_.begin(), generationWritten_.end(), false);
    // pending_ serves as the buffer for the whole file; the frames queued in it can go, as the map
    // already holds their effect.
    pending_.assign(kHeader);
    for (const auto& [key, entry] : entries_) AppendEntry(key, entry);
    std::string error;
    const std::string bytes = std::move(pending_);
    pending_.clear();
    if (!WriteFileWhole(path_, bytes, error)) {
        // The pending frames are gone by now, but nothing is lost: the next flush builds the file
        // from the map again.
        writeWhole_ = true;
        if (!failureLogged_) log_("clean-verdict record can't be written: " + error);
        failureLogged_ = true;
        return;
    }
    writeWhole_ = false;
    // Only a successful whole write allows a new failure line. A failed append sets writeWhole_,
    // so recovery comes through here and a lasting fault is logged once.
    failureLogged_ = false;
    fileBytes_ = bytes.size();
}

}  // namespace qm::server
