#pragma once
// The scan engine: the ClamAV engine library compiled from the server's signature
// databases, once, and shared by every scan. A compiled engine never changes; a reload
// compiles a new one beside it, so a job holds on to the engine it started with
// (Current() at its start) while jobs that start later take the new one.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "server/serverdescription.h"

struct cl_engine;

namespace qm::server {

enum class Verdict {
    kClean,
    kInfected,         // name: the signature as the engine reports it ("Win.Test.EICAR_HDB-1")
    kNotFullyScanned,  // a limit was reached; name: the engine's "Heuristics.Limits.Exceeded..." name
    kStopped,          // the stop flag was set during the scan
    kError,            // name: why ("Can't read file ...", the engine's error)
};

struct ScanResult {
    Verdict verdict = Verdict::kClean;
    std::string name;
};

// Bytes [offset, offset + length) of a file.
struct ByteRange {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// One compiled engine. Scanning is safe from any number of threads at once.
class CompiledEngine {
public:
    ~CompiledEngine();
    CompiledEngine(const CompiledEngine&) = delete;
    CompiledEngine& operator=(const CompiledEngine&) = delete;

    // The whole file behind the descriptor (read with pread: its offset is left alone).
    // Archives and compressed files are looked into. `stop`, when given, is checked at
    // every read and before each file inside an archive.
    ScanResult ScanDescriptor(int fd, const std::atomic<bool>* stop = nullptr) const;
    // Each range on its own, as if it were a file of its own, so no match spans two
    // ranges; ranges are cut to the file's size. The first range that is not clean gives
    // the result.
    ScanResult ScanRanges(int fd, std::span<const ByteRange> ranges, const std::atomic<bool>* stop = nullptr) const;

    unsigned Signatures() const { return signatures_; }

private:
    friend class ScanEngine;
    using Log = std::function<void(const std::string&)>;
    CompiledEngine(cl_engine* engine, unsigned signatures, Log log)
        : engine_(engine), signatures_(signatures), log_(std::move(log)) {}
    ScanResult ScanRange(int fd, std::uint64_t offset, std::uint64_t length, const std::atomic<bool>* stop) const;

    cl_engine* engine_;
    unsigned signatures_;
    Log log_;  // the engine's warnings during a scan
};

struct ScanEngineSettings {
    std::vector<std::string> signatures;  // the description's signatures lines (directories or database files)
    ScanLimits limits;
    // Where the engine unpacks what it looks into, a directory of its own for each scan;
    // empty: the library's choice, $TMPDIR or /tmp (where a killed scan's stays for good).
    std::string scratchDirectory;
    // Taken when no signatures are named: the machine's databases when the directory holds
    // any, else the project's test signature.
    std::string machineDatabases = "/var/lib/clamav";
    std::string testSignature = TestSignatureFile();
    // A changed database is reloaded once it has stayed the same for this long (a file
    // being copied in is not loaded half-written).
    std::uint32_t settleMs = 1000;

    // The test signature beside the program: PREFIX/share/quillmar/signatures/ for an
    // installed qmserver, the same place below the build tree for a built one.
    static std::string TestSignatureFile();
};

// The names of the server description's `signatures`, and `limits`.
ScanEngineSettings EngineSettingsOf(const ServerDescription& description);

class ScanEngine {
public:
    using Log = std::function<void(const std::string&)>;

    ScanEngine(ScanEngineSettings settings, Log log);
    // Waits for a reload in progress.
    ~ScanEngine();
    ScanEngine(const ScanEngine&) = delete;
    ScanEngine& operator=(const ScanEngine&) = delete;

    // Compiles the first engine (the server's start); false with the database that did not
    // load named in error ("signatures: Can't load /x/bad.ndb: Malformed database ...").
    bool Load(std::string& error);
    // The engine to scan with; null before a Load that succeeded. A job takes it once, at
    // its start, and scans every file with it.
    std::shared_ptr<const CompiledEngine> Current() const;

    // Compiles anew on this thread: true when the new engine replaced the old one; a
    // database that does not load keeps the old engine, and the log says why.
    bool Reload();
    // Reload on a thread of the engine's own, so the server's loop never waits for a
    // compile (the official databases take seconds); a request during a reload runs
    // another one after it.
    void RequestReload();
    // From the server's loop, as often as it likes (at most one look a second): a database
    // added, changed or removed in the signatures starts a reload once it has settled.
    void PollDatabases();
    // Until no reload runs (tests, and the destructor).
    void WaitForReloads();
    // Whether a reload runs or is asked for.
    bool Reloading() const;

private:
    // What to load: the signatures lines, or the machine's databases, or the test signature.
    std::vector<std::string> Sources(bool& onlyTestSignature) const;
    std::shared_ptr<const CompiledEngine> Compile(const std::vector<std::string>& sources, std::string& error) const;
    bool CompileAndSwap(const char* what, std::string& error);

    const ScanEngineSettings settings_;
    Log log_;
    mutable std::mutex mutex_;  // guards current_, the stamps and the reload state
    std::shared_ptr<const CompiledEngine> current_;
    std::vector<std::string> loadedStamp_;   // the databases as they were at the last compile
    std::vector<std::string> pendingStamp_;  // a change seen, waiting to settle
    std::uint64_t pendingSinceMs_ = 0;
    std::uint64_t lastPollMs_ = 0;
    bool reloading_ = false;
    bool reloadAgain_ = false;
    std::condition_variable reloadDone_;
    std::thread reloader_;
};

}  // namespace qm::server
