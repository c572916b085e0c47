#include "server/scan/compiledengine.h"

#include <clamav.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "server/scan/scanprocesses.h"
#include "server/base/sha256.h"
#include "server/scan/signaturedatabases.h"

namespace qm::server {
namespace {

constexpr const char* kLimitsExceeded = "Heuristics.Limits.Exceeded";
// Ranges up to this size are read into memory in one go before they are scanned.
constexpr std::uint64_t kReadAtOnceBytes = 1 << 20;

std::string Trimmed(const char* text) {
    std::string s = text ? text : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

// The library's messages go to one callback for the whole process; each thread that
// calls into the engine says here where its messages belong.
struct MessageSink {
    const std::function<void(const std::string&)>* log = nullptr;  // warnings
    std::vector<std::string> errors;
};
thread_local MessageSink* messageSink = nullptr;

class CollectMessages {
public:
    explicit CollectMessages(const std::function<void(const std::string&)>* log) {
        sink_.log = log;
        previous_ = messageSink;
        messageSink = &sink_;
    }
    ~CollectMessages() { messageSink = previous_; }
    CollectMessages(const CollectMessages&) = delete;
    CollectMessages& operator=(const CollectMessages&) = delete;
    const std::vector<std::string>& Errors() const { return sink_.errors; }

private:
    MessageSink sink_;
    MessageSink* previous_;
};

void OnEngineMessage(enum cl_msg severity, const char* fullMessage, const char* message, void*) {
    if (severity == CL_MSG_INFO_VERBOSE) return;
    MessageSink* sink = messageSink;
    if (!sink) {
        std::fputs(fullMessage, stderr);
        return;
    }
    if (severity == CL_MSG_ERROR) sink->errors.push_back(Trimmed(message));
    else if (sink->log && *sink->log) (*sink->log)("engine: " + Trimmed(message));
}

bool InitialiseLibrary(std::string& error) {
    static std::once_flag once;
    static cl_error_t result = CL_SUCCESS;
    std::call_once(once, [] {
        cl_set_clcb_msg(OnEngineMessage);
        result = cl_init(CL_INIT_DEFAULT);
    });
    if (result == CL_SUCCESS) return true;
    error = std::string("the engine library does not start: ") + cl_strerror(result);
    return false;
}

// "Can't load /x/bad.ndb: Malformed database (Problem parsing database at line 1)": the
// library's own line naming the file first, its other lines after it.
std::string LoadError(const std::string& source, cl_error_t result, const std::vector<std::string>& errors) {
    std::string main;
    std::string details;
    for (const auto& e : errors) {
        if (main.empty() && e.rfind("Can't load ", 0) == 0) {
            main = e;
            continue;
        }
        if (e.find("error loading database") != std::string::npos) continue;  // repeats the file's name
        details += (details.empty() ? "" : "; ") + e;
    }
    if (main.empty()) main = source + ": " + cl_strerror(result);
    return main + (details.empty() ? "" : " (" + details + ")");
}

constexpr const char* kEncrypted = "Heuristics.Encrypted";
constexpr const char* kMemberOverMaxFile = "Heuristics.Limits.Exceeded.MaxFileSize";
constexpr const char* kScratchShort = "the scratch directory is short of space";

struct ScanContext {
    const std::atomic<bool>* stop;
    std::uint64_t maxFileSize;   // 0: no limit
    const ScratchGuard* scratch;  // null: unbounded
    std::string found;  // the last name the engine called in; for a limit it names no other way
    std::string type;   // the engine's type for the file at the top level
    bool sawTop = false;
    std::string limit;        // a limit the engine passes over without a word
    bool scratchShort = false;  // an inner file was not looked into for want of scratch space
};

bool Stopped(const std::atomic<bool>* stop) { return stop && stop->load(std::memory_order_relaxed); }

}  // namespace

// The engine's scratch directory may share its file system with the server's state: while
// less than a reserve (64 MiB, or a sixteenth of a smaller file system) and one archive
// member for each scan at work is free, scans unpack nothing more. A member is at most the
// smaller of max-file and max-scan, and the engine writes one at a time, so the scans never
// take the reserve.
class ScratchGuard {
public:
    ScratchGuard(std::string path, std::uint64_t memberBytes, std::function<ScratchSpace()> space,
                 std::atomic<std::uint64_t>* active)
        : path_(std::move(path)), memberBytes_(memberBytes), space_(std::move(space)),
          active_(active ? active : &ownActive_) {}

    bool Short() const {
        ScratchSpace space;
        if (space_) {
            space = space_();
        } else {
            struct statvfs info {};
            // A directory that is gone is the engine's to report: it says it can't unpack.
            if (::statvfs(path_.c_str(), &info) != 0) return false;
            space.free = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
            space.size = static_cast<std::uint64_t>(info.f_blocks) * info.f_frsize;
        }
        const std::uint64_t reserve = std::min<std::uint64_t>(std::uint64_t{64} << 20, space.size / 16);
        return space.free < reserve + active_->load() * memberBytes_;
    }

    // A scan at work, from its start to its end.
    class Scan {
    public:
        explicit Scan(const ScratchGuard* guard) : guard_(guard) {
            if (guard_) ++*guard_->active_;
        }
        ~Scan() {
            if (guard_) --*guard_->active_;
        }
        Scan(const Scan&) = delete;
        Scan& operator=(const Scan&) = delete;

    private:
        const ScratchGuard* guard_;
    };

private:
    const std::string path_;
    const std::uint64_t memberBytes_;
    const std::function<ScratchSpace()> space_;
    // The scans at work: this guard's own count, or one shared by the processes that scan.
    mutable std::atomic<std::uint64_t> ownActive_{0};
    std::atomic<std::uint64_t>* const active_;
};

namespace {

// Before each file the engine looks at, the top one and every one inside an archive: a
// stopped scan passes over the rest, and so does one short of scratch space.
cl_error_t BeforeEachFile(int, const char* type, void* context) {
    auto* scan = static_cast<ScanContext*>(context);
    if (!scan) return CL_CLEAN;
    if (Stopped(scan->stop)) return CL_BREAK;
    if (!scan->sawTop) {
        scan->sawTop = true;
        scan->type = type ? type : "";
        return CL_CLEAN;
    }
    if (scan->scratch && scan->scratch->Short()) {
        scan->scratchShort = true;
        return CL_BREAK;
    }
    return CL_CLEAN;
}

void OnFound(int, const char* name, void* context) {
    if (context && name) static_cast<ScanContext*>(context)->found = name;
}

// For each member an archive lists: one larger than max-file the engine passes over
// without a word (a zip's; a tar's it names), so the scan names it.
cl_error_t OnArchiveMember(const char*, unsigned long, const char*, unsigned long size, int, unsigned int,
                           void* context) {
    auto* scan = static_cast<ScanContext*>(context);
    if (scan && scan->maxFileSize != 0 && size > scan->maxFileSize) scan->limit = kMemberOverMaxFile;
    return CL_CLEAN;
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

struct RangeHandle {
    int fd;
    std::uint64_t base;
    const std::atomic<bool>* stop;
};

// The engine reads a range through this, at offsets within the range.
off_t ReadRange(void* handle, void* buffer, size_t count, off_t offset) {
    const auto* range = static_cast<const RangeHandle*>(handle);
    if (Stopped(range->stop)) {
        errno = ECANCELED;
        return -1;
    }
    for (;;) {
        const ssize_t n = pread(range->fd, buffer, count, static_cast<off_t>(range->base) + offset);
        if (n >= 0 || errno != EINTR) return n;
    }
}

// What a scan's verdict depends on besides the databases: the engine library's version,
// the options every scan is given and how this program reads the engine's answers. A change
// of either rule here is a new generation.
constexpr const char* kScanRules =
    "qmserver 7.01 rules 1; general heuristics; parse all; heuristic exceeds-max encrypted-archive; "
    "member over max-file not fully scanned";

std::string GenerationOf(const std::string& version, const ScanLimits& limits, const std::vector<std::string>& stamps) {
    std::string text = "engine " + version + "\n" + kScanRules + "\nlimits " + std::to_string(limits.maxFileSize) + " " +
                       std::to_string(limits.maxScanSize) + " " + std::to_string(limits.maxRecursion) + " " +
                       std::to_string(limits.maxFiles) + "\n";
    for (const std::string& stamp : stamps) text += stamp + "\n";
    return Sha256::Hex(Sha256::Of(text));
}

std::vector<std::string> StampsOf(const CheckedDatabases& databases) {
    std::vector<std::string> stamps;
    for (const auto& file : databases.Files()) stamps.push_back(file.name + " " + DatabaseStamp(file));
    return stamps;
}

}  // namespace

bool EngineReadsAsItIs(std::string_view type) {
    return type == "CL_TYPE_TEXT_ASCII" || type == "CL_TYPE_TEXT_UTF8" || type == "CL_TYPE_TEXT_UTF16LE" ||
           type == "CL_TYPE_TEXT_UTF16BE" || type == "CL_TYPE_BINARY_DATA" || type == "CL_TYPE_ANY";
}

bool MayTakeBytesOut(std::string_view type) {
    return EngineReadsAsItIs(type) || type == "CL_TYPE_MSEXE" || type == "CL_TYPE_ELF" || type == "CL_TYPE_MACHO";
}

CompiledEngine::CompiledEngine(cl_engine* engine, unsigned signatures, std::string generation, std::string version,
                               Log log, std::uint64_t maxFileSize, std::shared_ptr<ScratchGuard> scratch)
    : engine_(engine), signatures_(signatures), generation_(std::move(generation)), version_(std::move(version)),
      log_(std::move(log)), maxFileSize_(maxFileSize), scratch_(std::move(scratch)) {}

CompiledEngine::CompiledEngine(std::unique_ptr<ScanProcesses> processes, unsigned signatures, std::string generation,
                               std::string version, Log log)
    : processes_(std::move(processes)), signatures_(signatures), generation_(std::move(generation)),
      version_(std::move(version)), log_(std::move(log)) {}

CompiledEngine::~CompiledEngine() {
    if (engine_) cl_engine_free(engine_);
}

ScanResult CompiledEngine::ScanDescriptor(int fd, const std::atomic<bool>* stop) const {
    const ByteRange whole{0, UINT64_MAX};
    return ScanRanges(fd, std::span<const ByteRange>(&whole, 1), stop);
}

ScanResult CompiledEngine::ScanRanges(int fd, std::span<const ByteRange> ranges, const std::atomic<bool>* stop) const {
    if (processes_) return processes_->Scan(fd, ranges, stop, log_);
    struct stat st {};
    if (fstat(fd, &st) != 0) return {Verdict::kError, std::string("fstat: ") + std::strerror(errno), ""};
    const auto size = static_cast<std::uint64_t>(st.st_size);
    std::string type;  // the file's: the one of its head
    for (const ByteRange& r : ranges) {
        if (Stopped(stop)) return {Verdict::kStopped, "", type};
        if (r.offset >= size) continue;
        ScanResult result = ScanRange(fd, r.offset, std::min(r.length, size - r.offset), stop);
        if (r.offset == 0) type = result.type;
        result.type = type;
        if (result.verdict != Verdict::kClean) return result;
    }
    return {Verdict::kClean, "", type};
}

ScanResult CompiledEngine::ScanRange(int fd, std::uint64_t offset, std::uint64_t length, const std::atomic<bool>* stop) const {
    if (length == 0) return {};
    RangeHandle handle{fd, offset, stop};
    const ScratchGuard::Scan atWork(scratch_.get());
    ScanContext context{stop, maxFileSize_, scratch_.get(), {}, {}, false, {}, false};
    CollectMessages messages(&log_);
    // A small range is read at once into a buffer the thread keeps, and the engine scans it
    // from memory: a map of the descriptor costs the engine a memory mapping of its own
    // for every file, which with many small files is most of the work.
    thread_local std::vector<unsigned char> buffer;
    cl_fmap_t* map = nullptr;
    if (length <= kReadAtOnceBytes) {
        buffer.resize(static_cast<std::size_t>(length));
        std::size_t filled = 0;
        while (filled < buffer.size()) {
            const off_t n = ReadRange(&handle, buffer.data() + filled, buffer.size() - filled, static_cast<off_t>(filled));
            if (n < 0) {
                if (Stopped(stop)) return {Verdict::kStopped, "", ""};
                return {Verdict::kError, std::string("Can't read file: ") + std::strerror(errno), ""};
            }
            if (n == 0) break;  // the file shrank meanwhile: what is there is scanned
            filled += static_cast<std::size_t>(n);
        }
        map = cl_fmap_open_memory(buffer.data(), filled);
    } else {
        map = cl_fmap_open_handle(&handle, 0, static_cast<size_t>(length), ReadRange, 1);
    }
    if (!map) return {Verdict::kError, "the engine cannot map the file", ""};
    const char* name = nullptr;
    unsigned long scanned = 0;
    cl_scan_options options{};
    options.general = CL_SCAN_GENERAL_HEURISTICS;
    // With the scratch short already, nothing is unpacked: the file's own bytes are scanned.
    const bool shortAtStart = scratch_ && scratch_->Short();
    options.parse = shortAtStart ? 0u : ~0u;  // else every format the engine knows, archives included
    // Without them a file over a limit, or an encrypted archive, passes as clean; with them
    // the engine names the limit or the encryption.
    options.heuristic = CL_SCAN_HEURISTIC_EXCEEDS_MAX | CL_SCAN_HEURISTIC_ENCRYPTED_ARCHIVE;
    const cl_error_t result = cl_scanmap_callback(map, nullptr, &name, &scanned, engine_, &options, &context);
    cl_fmap_close(map);
    if (Stopped(stop)) return {Verdict::kStopped, "", context.type};
    switch (result) {
    case CL_CLEAN:
    case CL_BREAK: {
        // The engine passes a file as clean when it could not do its work (its scratch
        // directory can't be made, a member can't be written): what it said stands.
        if (!messages.Errors().empty()) {
            std::string why;
            for (const auto& e : messages.Errors()) why += (why.empty() ? "" : "; ") + e;
            return {Verdict::kError, why, context.type};
        }
        if (context.scratchShort || (shortAtStart && !EngineReadsAsItIs(context.type)))
            return {Verdict::kError, kScratchShort, context.type};
        if (!context.limit.empty()) return {Verdict::kNotFullyScanned, context.limit, context.type};
        return {Verdict::kClean, "", context.type};
    }
    case CL_VIRUS: {
        const std::string found = name ? name : context.found;
        if (StartsWith(found, kLimitsExceeded) || StartsWith(found, kEncrypted))
            return {Verdict::kNotFullyScanned, found, context.type};
        return {Verdict::kInfected, found, context.type};
    }
    default: {
        std::string why = cl_strerror(result);
        for (const auto& e : messages.Errors()) why += "; " + e;
        return {Verdict::kError, why, context.type};
    }
    }
}

std::shared_ptr<ScratchGuard> MakeScratchGuard(const std::string& directory, const ScanLimits& limits,
                                               std::function<ScratchSpace()> space,
                                               std::atomic<std::uint64_t>* active) {
    std::uint64_t member = 0;
    for (const std::uint64_t limit : {limits.maxFileSize, limits.maxScanSize})
        if (limit != 0 && (member == 0 || limit < member)) member = limit;
    if (member == 0) member = std::uint64_t{100} << 20;  // no limit: the usual max-file
    return std::make_shared<ScratchGuard>(directory, member, std::move(space), active);
}

std::shared_ptr<CompiledEngine> CompileInThisProcess(const CompileRequest& request, std::shared_ptr<ScratchGuard> scratch,
                                                     const CompiledEngine::Log& log, CompiledEngine::Log scanLog,
                                                     std::string& error) {
    if (!InitialiseLibrary(error)) return nullptr;
    CheckedDatabases databases;
    // The engine's texts name the private places; the log names the databases.
    const std::function<void(const std::string&)> logRestored = [&](const std::string& line) {
        if (log) log(databases.Restore(line));
    };
    CollectMessages messages(&logRestored);
    const std::vector<std::string>& sources = request.sources;
    if (!databases.Prepare(sources, request.scratchDirectory, logRestored, error)) return nullptr;
    std::unique_ptr<cl_engine, void (*)(cl_engine*)> engine(cl_engine_new(), [](cl_engine* e) {
        if (e) cl_engine_free(e);
    });
    if (!engine) {
        error = "the engine cannot be made (out of memory)";
        return nullptr;
    }
    const ScanLimits& limits = request.limits;
    const std::pair<cl_engine_field, std::uint64_t> numbers[] = {{CL_ENGINE_MAX_FILESIZE, limits.maxFileSize},
                                                                  {CL_ENGINE_MAX_SCANSIZE, limits.maxScanSize},
                                                                  {CL_ENGINE_MAX_RECURSION, limits.maxRecursion},
                                                                  {CL_ENGINE_MAX_FILES, limits.maxFiles}};
    for (const auto& [field, value] : numbers) {
        const cl_error_t result = cl_engine_set_num(engine.get(), field, static_cast<long long>(value));
        if (result != CL_SUCCESS) {
            error = std::string("limits: the engine refuses ") + std::to_string(value) + ": " + cl_strerror(result);
            return nullptr;
        }
    }
    if (!request.scratchDirectory.empty()) {
        const cl_error_t result = cl_engine_set_str(engine.get(), CL_ENGINE_TMPDIR, request.scratchDirectory.c_str());
        if (result != CL_SUCCESS) {
            error = "the engine refuses the scratch directory " + request.scratchDirectory + ": " + cl_strerror(result);
            return nullptr;
        }
    }
    cl_engine_set_clcb_pre_cache(engine.get(), BeforeEachFile);
    cl_engine_set_clcb_virus_found(engine.get(), OnFound);
    cl_engine_set_clcb_meta(engine.get(), OnArchiveMember);
    // Taken before the load and again after it: a database changed in between makes a
    // generation of its own, which no other compile shares.
    const std::vector<std::string> stampsBefore = StampsOf(databases);
    unsigned signatures = 0;
    const std::vector<std::string> paths = databases.LoadPaths();
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::size_t before = messages.Errors().size();
        const cl_error_t result = cl_load(paths[i].c_str(), engine.get(), &signatures, CL_DB_STDOPT);
        if (result != CL_SUCCESS) {
            error = databases.Restore(LoadError(
                sources[i], result,
                std::vector<std::string>(messages.Errors().begin() + static_cast<std::ptrdiff_t>(before), messages.Errors().end())));
            return nullptr;
        }
    }
    const cl_error_t compiled = cl_engine_compile(engine.get());
    if (compiled != CL_SUCCESS) {
        error = std::string("the engine does not compile: ") + cl_strerror(compiled);
        for (const auto& e : messages.Errors()) error += "; " + databases.Restore(e);
        return nullptr;
    }
    std::vector<std::string> stamps = StampsOf(databases);
    if (stamps != stampsBefore) {
        std::uint64_t unique = 0;
        if (::getentropy(&unique, sizeof unique) != 0)
            unique = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        stamps.push_back("changed during the compile " + std::to_string(unique) + " " + std::to_string(::getpid()));
    }
    const std::string version = cl_retver();
    return std::make_shared<CompiledEngine>(engine.release(), signatures, GenerationOf(version, limits, stamps), version,
                                            std::move(scanLog), limits.maxFileSize, std::move(scratch));
}

}  // namespace qm::server
