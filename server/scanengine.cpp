#include "server/scanengine.h"

#include <clamav.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace qm::server {
namespace {

constexpr const char* kLimitsExceeded = "Heuristics.Limits.Exceeded";
// Ranges up to this size are read into memory in one go before they are scanned.
constexpr std::uint64_t kReadAtOnceBytes = 1 << 20;

// The kinds of database file the engine loads from a directory.
constexpr const char* kDatabaseExtensions[] = {
    ".cvd", ".cld", ".cud", ".db",  ".hdb", ".hdu", ".hsb", ".hsu", ".mdb", ".mdu", ".msb", ".msu", ".fp",
    ".sfp", ".ndb", ".ndu", ".ldb", ".ldu", ".sdb", ".zmd", ".rmd", ".pdb", ".gdb", ".gdu", ".wdb", ".cbc",
    ".ftm", ".cfg", ".cdb", ".cat", ".crb", ".idb", ".ioc", ".yar", ".yara", ".pwdb", ".ign", ".ign2", ".imp"};

bool IsDatabaseName(const std::string& name) {
    if (name.empty() || name[0] == '.') return false;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    std::string extension = name.substr(dot);
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return std::find_if(std::begin(kDatabaseExtensions), std::end(kDatabaseExtensions),
                        [&](const char* e) { return extension == e; }) != std::end(kDatabaseExtensions);
}

// The database files of a directory, sorted; a file stands for itself.
std::vector<std::string> DatabaseFiles(const std::string& source) {
    std::vector<std::string> files;
    struct stat st {};
    if (stat(source.c_str(), &st) != 0) return files;
    if (!S_ISDIR(st.st_mode)) return {source};
    DIR* dir = opendir(source.c_str());
    if (!dir) return files;
    while (const dirent* entry = readdir(dir)) {
        const std::string path = source + "/" + entry->d_name;
        if (IsDatabaseName(entry->d_name) && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) files.push_back(path);
    }
    closedir(dir);
    std::sort(files.begin(), files.end());
    return files;
}

// What the databases look like now: a line for each source and each of its files, so
// any file added, removed, rewritten or replaced changes it.
std::vector<std::string> StampOf(const std::vector<std::string>& sources) {
    std::vector<std::string> stamp;
    for (const auto& source : sources) {
        stamp.push_back("source " + source);
        for (const auto& file : DatabaseFiles(source)) {
            struct stat st {};
            if (stat(file.c_str(), &st) != 0) continue;
            stamp.push_back(file + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                            std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_ino));
        }
    }
    return stamp;
}

std::uint64_t NowMs() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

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

struct ScanContext {
    const std::atomic<bool>* stop;
    std::string found;  // the last name the engine called in; for a limit it names no other way
};

bool Stopped(const std::atomic<bool>* stop) { return stop && stop->load(std::memory_order_relaxed); }

// Before each file the engine looks at, the top one and every one inside an archive: a
// stopped scan passes over the rest.
cl_error_t BeforeEachFile(int, const char*, void* context) {
    const auto* scan = static_cast<const ScanContext*>(context);
    return scan && Stopped(scan->stop) ? CL_BREAK : CL_CLEAN;
}

void OnFound(int, const char* name, void* context) {
    if (context && name) static_cast<ScanContext*>(context)->found = name;
}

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

std::string SizeText(std::uint64_t bytes) {
    if (bytes != 0 && bytes % (1ull << 20) == 0) return std::to_string(bytes >> 20) + "M";
    if (bytes != 0 && bytes % (1ull << 10) == 0) return std::to_string(bytes >> 10) + "K";
    return std::to_string(bytes);
}

}  // namespace

// ---- CompiledEngine ----

CompiledEngine::~CompiledEngine() { cl_engine_free(engine_); }

ScanResult CompiledEngine::ScanDescriptor(int fd, const std::atomic<bool>* stop) const {
    const ByteRange whole{0, UINT64_MAX};
    return ScanRanges(fd, std::span<const ByteRange>(&whole, 1), stop);
}

ScanResult CompiledEngine::ScanRanges(int fd, std::span<const ByteRange> ranges, const std::atomic<bool>* stop) const {
    struct stat st {};
    if (fstat(fd, &st) != 0) return {Verdict::kError, std::string("fstat: ") + std::strerror(errno)};
    const auto size = static_cast<std::uint64_t>(st.st_size);
    for (const ByteRange& r : ranges) {
        if (Stopped(stop)) return {Verdict::kStopped, ""};
        if (r.offset >= size) continue;
        ScanResult result = ScanRange(fd, r.offset, std::min(r.length, size - r.offset), stop);
        if (result.verdict != Verdict::kClean) return result;
    }
    return {};
}

ScanResult CompiledEngine::ScanRange(int fd, std::uint64_t offset, std::uint64_t length, const std::atomic<bool>* stop) const {
    if (length == 0) return {};
    RangeHandle handle{fd, offset, stop};
    ScanContext context{stop, {}};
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
                if (Stopped(stop)) return {Verdict::kStopped, ""};
                return {Verdict::kError, std::string("Can't read file: ") + std::strerror(errno)};
            }
            if (n == 0) break;  // the file shrank meanwhile: what is there is scanned
            filled += static_cast<std::size_t>(n);
        }
        map = cl_fmap_open_memory(buffer.data(), filled);
    } else {
        map = cl_fmap_open_handle(&handle, 0, static_cast<size_t>(length), ReadRange, 1);
    }
    if (!map) return {Verdict::kError, "the engine cannot map the file"};
    const char* name = nullptr;
    unsigned long scanned = 0;
    cl_scan_options options{};
    options.general = CL_SCAN_GENERAL_HEURISTICS;
    options.parse = ~0u;  // every format the engine knows, archives included
    // Without it a file over a limit passes as clean; with it the engine says which limit.
    options.heuristic = CL_SCAN_HEURISTIC_EXCEEDS_MAX;
    const cl_error_t result = cl_scanmap_callback(map, nullptr, &name, &scanned, engine_, &options, &context);
    cl_fmap_close(map);
    if (Stopped(stop)) return {Verdict::kStopped, ""};
    switch (result) {
    case CL_CLEAN:
    case CL_BREAK:
        return {};
    case CL_VIRUS: {
        const std::string found = name ? name : context.found;
        if (found.rfind(kLimitsExceeded, 0) == 0) return {Verdict::kNotFullyScanned, found};
        return {Verdict::kInfected, found};
    }
    default: {
        std::string why = cl_strerror(result);
        for (const auto& e : messages.Errors()) why += "; " + e;
        return {Verdict::kError, why};
    }
    }
}

// ---- settings ----

std::string ScanEngineSettings::TestSignatureFile() {
    std::error_code ec;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    const std::filesystem::path base = ec ? std::filesystem::path("/usr/bin") : program.parent_path();
    return (base.parent_path() / "share/quillmar/signatures/quillmar-test.ndb").lexically_normal().string();
}

ScanEngineSettings EngineSettingsOf(const ServerDescription& description) {
    ScanEngineSettings settings;
    settings.signatures = description.signatures;
    settings.limits = description.limits;
    return settings;
}

// ---- ScanEngine ----

ScanEngine::ScanEngine(ScanEngineSettings settings, Log log) : settings_(std::move(settings)), log_(std::move(log)) {
    if (!log_) log_ = [](const std::string&) {};
}

ScanEngine::~ScanEngine() {
    WaitForReloads();
    if (reloader_.joinable()) reloader_.join();
}

std::vector<std::string> ScanEngine::Sources(bool& onlyTestSignature) const {
    onlyTestSignature = false;
    if (!settings_.signatures.empty()) return settings_.signatures;
    struct stat st {};
    if (stat(settings_.machineDatabases.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
        !DatabaseFiles(settings_.machineDatabases).empty())
        return {settings_.machineDatabases};
    onlyTestSignature = true;
    return {settings_.testSignature};
}

std::shared_ptr<const CompiledEngine> ScanEngine::Compile(const std::vector<std::string>& sources, std::string& error) const {
    if (!InitialiseLibrary(error)) return nullptr;
    CollectMessages messages(&log_);
    std::unique_ptr<cl_engine, void (*)(cl_engine*)> engine(cl_engine_new(), [](cl_engine* e) {
        if (e) cl_engine_free(e);
    });
    if (!engine) {
        error = "the engine cannot be made (out of memory)";
        return nullptr;
    }
    const ScanLimits& limits = settings_.limits;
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
    if (!settings_.scratchDirectory.empty()) {
        const cl_error_t result = cl_engine_set_str(engine.get(), CL_ENGINE_TMPDIR, settings_.scratchDirectory.c_str());
        if (result != CL_SUCCESS) {
            error = "the engine refuses the scratch directory " + settings_.scratchDirectory + ": " + cl_strerror(result);
            return nullptr;
        }
    }
    cl_engine_set_clcb_pre_scan(engine.get(), BeforeEachFile);
    cl_engine_set_clcb_virus_found(engine.get(), OnFound);
    unsigned signatures = 0;
    for (const auto& source : sources) {
        struct stat st {};
        if (stat(source.c_str(), &st) != 0) {
            error = source + ": " + std::strerror(errno);
            return nullptr;
        }
        const std::size_t before = messages.Errors().size();
        const cl_error_t result = cl_load(source.c_str(), engine.get(), &signatures, CL_DB_STDOPT);
        if (result != CL_SUCCESS) {
            error = LoadError(source, result, std::vector<std::string>(messages.Errors().begin() + static_cast<std::ptrdiff_t>(before),
                                                                       messages.Errors().end()));
            return nullptr;
        }
    }
    const cl_error_t compiled = cl_engine_compile(engine.get());
    if (compiled != CL_SUCCESS) {
        error = std::string("the engine does not compile: ") + cl_strerror(compiled);
        for (const auto& e : messages.Errors()) error += "; " + e;
        return nullptr;
    }
    return std::shared_ptr<const CompiledEngine>(new CompiledEngine(engine.release(), signatures, log_));
}

bool ScanEngine::CompileAndSwap(const char* what, std::string& error) {
    bool onlyTestSignature = false;
    const std::vector<std::string> sources = Sources(onlyTestSignature);
    // Taken before loading, so a change made during the compile starts another one.
    std::vector<std::string> stamp = StampOf(sources);
    std::shared_ptr<const CompiledEngine> engine = Compile(sources, error);
    std::shared_ptr<const CompiledEngine> old;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        loadedStamp_ = std::move(stamp);
        pendingStamp_.clear();
        if (!engine) return false;
        old = std::move(current_);
        current_ = engine;
    }
    old.reset();  // freeing a large engine takes a while: not under the lock
    std::string from;
    for (const auto& s : sources) from += (from.empty() ? "" : ", ") + s;
    const ScanLimits& l = settings_.limits;
    const unsigned count = engine->Signatures();
    log_(std::string(what) + ": " + std::to_string(count) + (count == 1 ? " signature" : " signatures") + " from " + from +
         " (engine " + cl_retver() + "; limits max-file " + SizeText(l.maxFileSize) + " max-scan " + SizeText(l.maxScanSize) +
         " max-recursion " + std::to_string(l.maxRecursion) + " max-files " + std::to_string(l.maxFiles) + ")");
    if (onlyTestSignature)
        log_("signatures: only the test signature is loaded: " + settings_.machineDatabases +
             " holds no databases and no signatures line names any");
    return true;
}

bool ScanEngine::Load(std::string& error) {
    std::string why;
    if (CompileAndSwap("signatures loaded", why)) return true;
    error = "signatures: " + why;
    return false;
}

std::shared_ptr<const CompiledEngine> ScanEngine::Current() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return current_;
}

bool ScanEngine::Reload() {
    std::string error;
    if (CompileAndSwap("signatures reloaded", error)) return true;
    log_("signatures not reloaded, the engine loaded before stays: " + error);
    return false;
}

void ScanEngine::RequestReload() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (reloading_) {
            reloadAgain_ = true;
            return;
        }
        // A thread that ended its last reload has nothing left to do but return.
        if (reloader_.joinable()) reloader_.join();
        reloading_ = true;
        try {
            reloader_ = std::thread([this] {
                for (;;) {
                    Reload();
                    std::lock_guard<std::mutex> again(mutex_);
                    if (!reloadAgain_) {
                        reloading_ = false;
                        reloadDone_.notify_all();
                        return;
                    }
                    reloadAgain_ = false;
                }
            });
            return;
        } catch (const std::system_error& e) {
            // Out of threads (a task limit): never fatal; the caller's thread compiles.
            log_(std::string("a thread to compile the signatures can't be started (") + e.what() +
                 "); they are compiled on the server's loop");
        }
    }
    Reload();
    std::lock_guard<std::mutex> lock(mutex_);
    reloading_ = false;
    reloadAgain_ = false;
    reloadDone_.notify_all();
}

void ScanEngine::PollDatabases() {
    const std::uint64_t now = NowMs();
    const std::uint64_t interval = std::min<std::uint64_t>(settings_.settleMs, 1000);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (reloading_ || !current_ || (lastPollMs_ != 0 && now - lastPollMs_ < interval)) return;
        lastPollMs_ = now;
    }
    bool onlyTestSignature = false;
    std::vector<std::string> stamp = StampOf(Sources(onlyTestSignature));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stamp == loadedStamp_) {
            pendingStamp_.clear();
            return;
        }
        if (stamp != pendingStamp_) {
            pendingStamp_ = std::move(stamp);
            pendingSinceMs_ = now;
        }
        if (now - pendingSinceMs_ < settings_.settleMs) return;
    }
    log_("signatures: a database changed, reloading");
    RequestReload();
}

bool ScanEngine::Reloading() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reloading_;
}

void ScanEngine::WaitForReloads() {
    std::unique_lock<std::mutex> lock(mutex_);
    reloadDone_.wait(lock, [&] { return !reloading_; });
}

}  // namespace qm::server
