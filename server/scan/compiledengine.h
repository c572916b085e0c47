#pragma once
// A compiled scan engine: the ClamAV engine library compiled from the server's signature
// databases, in this process or in an engine process of its own (scanprocesses.h). A
// compiled engine never changes and scans from any number of threads at once; the
// verdicts it gives and what they depend on (its generation).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "server/base/serverdescription.h"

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

}  // namespace qm::server
