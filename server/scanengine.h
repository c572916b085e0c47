#pragma once
// The scan engine: the ClamAV engine library compiled from the server's signature
// databases, once, and shared by every scan. A compiled engine never changes; a reload
// compiles a new one beside it, so a job holds on to the engine it started with
// (Current() at its start) while jobs that start later take the new one.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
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
    // The engine could not do its work: name says why ("Can't read file ...", the engine's
    // error, "the scratch directory is short of space"). What it did read held no find.
    kError,
};

struct ScanResult {
    Verdict verdict = Verdict::kClean;
    std::string name;
    // The engine's type for the file itself, at its top level ("CL_TYPE_ZIP"); empty when
    // the engine did not look at it.
    std::string type;
};

// Whether the engine reads a file of this type as the bytes it is: text and data, nothing
// it unpacks or parses into parts.
bool EngineReadsAsItIs(std::string_view type);
// Whether bytes may be taken out of a file of this type, changing only the file itself:
// text, data and programs. Never an archive, a compressed file, a document, an image or
// a type the engine has no name for here, whose bytes are those of what it holds.
bool MayTakeBytesOut(std::string_view type);

// The free bytes and the size of the file system of the engine's scratch directory.
struct ScratchSpace {
    std::uint64_t free = 0;
    std::uint64_t size = 0;
};
class ScratchGuard;
class ScanProcesses;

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
    // What the verdicts of this engine depend on, as 64 hex digits: the engine's version,
    // the scan's options and limits, and each database's version (where the engine reports
    // one) or digest. Two engines of one generation judge every file alike.
    const std::string& Generation() const { return generation_; }
    const std::string& Version() const { return version_; }

    using Log = std::function<void(const std::string&)>;
    // An engine compiled in this process (scanned by the threads that call it).
    CompiledEngine(cl_engine* engine, unsigned signatures, std::string generation, std::string version, Log log,
                   std::uint64_t maxFileSize, std::shared_ptr<ScratchGuard> scratch);
    // An engine compiled in a process of its own and scanned by workers forked from it.
    CompiledEngine(std::unique_ptr<ScanProcesses> processes, unsigned signatures, std::string generation,
                   std::string version, Log log);

private:
    ScanResult ScanRange(int fd, std::uint64_t offset, std::uint64_t length, const std::atomic<bool>* stop) const;

    cl_engine* engine_ = nullptr;
    std::unique_ptr<ScanProcesses> processes_;  // null: the engine is this process's
    unsigned signatures_;
    std::string generation_;
    std::string version_;
    Log log_;  // the engine's warnings during a scan
    std::uint64_t maxFileSize_ = 0;  // a member of an archive beyond it is not scanned (0: no limit)
    std::shared_ptr<ScratchGuard> scratch_;  // null: nothing bounds the scratch directory
};

// What one compile needs, in whichever process it runs.
struct CompileRequest {
    std::vector<std::string> sources;  // database directories or files, in order
    ScanLimits limits;
    std::string scratchDirectory;  // empty: the library's choice
};

// Compiles the engine in this process: qmserver without engine processes, or the engine's
// own process. log: the compile's lines (databases skipped, the engine's warnings); scanLog:
// the scans' warnings. Null with why in error.
std::shared_ptr<CompiledEngine> CompileInThisProcess(const CompileRequest& request,
                                                     std::shared_ptr<ScratchGuard> scratch,
                                                     const CompiledEngine::Log& log, CompiledEngine::Log scanLog,
                                                     std::string& error);
// The scratch guard of a scratch directory for scans that unpack members of at most the
// smaller of max-file and max-scan; `active` counts the scans at work (shared by every
// process that scans into the directory; null: this guard's own count).
std::shared_ptr<ScratchGuard> MakeScratchGuard(const std::string& directory, const ScanLimits& limits,
                                               std::function<ScratchSpace()> space,
                                               std::atomic<std::uint64_t>* active = nullptr);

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
    // The program that compiles the engine in a process of its own and scans in worker
    // processes forked from it (qmserver's own binary, run as "qmserver --engine-process");
    // empty: the engine is compiled and scanned in this process.
    std::string engineProgram;
    // With an engine program: the most workers one engine has at once (the scanning threads
    // and the access monitoring); 0: one for each processor and one more.
    unsigned workers = 0;
    // A changed database is reloaded once it has stayed the same for this long (a file
    // being copied in is not loaded half-written).
    std::uint32_t settleMs = 1000;
    // Tests: called on the compiling thread before the databases are loaded (a test holds
    // a compile there), and the space of the scratch's file system in place of statvfs.
    std::function<void()> beforeCompile;
    std::function<ScratchSpace()> scratchSpace;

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
    // Never waits for a reload in progress: its compile goes on by itself and is thrown
    // away, and the log is not called any more.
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
    // Until no reload runs (tests).
    void WaitForReloads();
    // Whether a reload runs or is asked for (a program that ends meanwhile does not wait for it).
    bool Reloading() const;

private:
    // What a reload needs, shared with the thread that runs it, so that thread can go on
    // after this object is gone.
    struct State;
    std::shared_ptr<State> state_;
    std::thread reloader_;
};

}  // namespace qm::server
