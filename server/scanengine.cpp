#include "server/scanengine.h"

#include <clamav.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "host/uniquefd.h"
#include "server/directorylist.h"
#include "server/scanprocesses.h"
#include "server/scratchdirectory.h"
#include "server/sha256.h"
#include "wire/uppercase.h"

namespace qm::server {
namespace {

// Compared as a prefix in ScanRange, because the engine's name goes on with the limit that was
// hit.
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
    const std::string extension = LowerAscii(name.substr(dot));
    return std::find_if(std::begin(kDatabaseExtensions), std::end(kDatabaseExtensions),
                        [&](const char* e) { return extension == e; }) != std::end(kDatabaseExtensions);
}

// The database files of a directory (regular files with a database's extension; no link
// is followed), sorted; a file stands for itself.
std::vector<std::string> DatabaseFiles(const std::string& source) {
    std::vector<std::string> files;
    struct stat st {};
    if (stat(source.c_str(), &st) != 0) return files;
    if (!S_ISDIR(st.st_mode)) return {source};
    const host::UniqueFd dir(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    if (!dir.Valid()) return files;
    for (const DirectoryEntry& entry : ListDirectory(dir.Get()).value_or(std::vector<DirectoryEntry>{})) {
        if (IsDatabaseName(entry.name) && fstatat(dir.Get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode))
            files.push_back(source + "/" + entry.name);
    }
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
            if (lstat(file.c_str(), &st) != 0) continue;
            stamp.push_back(file + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                            std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_ino));
        }
    }
    return stamp;
}

// More databases than this in one compile are refused: each is held open while it loads.
constexpr std::size_t kMaxDatabases = 256;

// The databases of a compile, each opened once (never waiting) and checked to be a regular
// file, and a private directory of links to those descriptors (/proc/self/fd/N) under the
// names they have, one subdirectory for each source. The engine loads that in its own
// order, and what it opens is what was checked: a FIFO, a device or a link among the
// databases is passed over, never opened nor followed by the engine.
class CheckedDatabases {
public:
    using Log = std::function<void(const std::string&)>;
    CheckedDatabases() = default;
    CheckedDatabases(const CheckedDatabases&) = delete;
    CheckedDatabases& operator=(const CheckedDatabases&) = delete;
    ~CheckedDatabases() {
        if (directory_.empty()) return;
        std::string ignored;
        const host::UniqueFd dir(::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (dir.Valid()) EmptyDirectory(dir.Get(), ignored);
        ::rmdir(directory_.c_str());
    }

    // Opens the sources and makes the links below base (the scratch directory, else
    // $TMPDIR); false with why.
    bool Prepare(const std::vector<std::string>& sources, const std::string& base, const Log& log, std::string& error) {
        std::error_code ec;
        std::string pattern = base.empty() ? std::filesystem::temp_directory_path(ec).string() : base;
        if (pattern.empty()) pattern = "/tmp";
        pattern += "/signatures.XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            error = "no directory for the databases can be made: " + pattern + ": " + std::strerror(errno);
            return false;
        }
        directory_ = pattern;
        for (const std::string& source : sources) {
            const std::string place = directory_ + "/" + std::to_string(sources_.size());
            if (!AddSource(source, place, log, error)) return false;
        }
        return true;
    }
    // What to give the engine's load for each source, in the order of the sources.
    std::vector<std::string> LoadPaths() const {
        std::vector<std::string> paths;
        for (const Source& s : sources_) paths.push_back(s.loadPath);
        return paths;
    }
    // A text of the engine with the private places put back to the names of the sources.
    std::string Restore(std::string text) const {
        for (const Source& s : sources_) {
            for (std::size_t at = text.find(s.privateName); at != std::string::npos;
                 at = text.find(s.privateName, at + s.publicName.size()))
                text.replace(at, s.privateName.size(), s.publicName);
        }
        return text;
    }

private:
    struct Source {
        std::string loadPath;
        std::string privateName;  // what the engine's texts say for a file of the source ...
        std::string publicName;   // ... and what it stands for
    };

    bool AddSource(const std::string& source, const std::string& place, const Log& log, std::string& error) {
        // The description names the source: a link there is the administrator's.
        host::UniqueFd fd(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0) {
            error = source + ": " + std::strerror(errno);
            return false;
        }
        if (::mkdir(place.c_str(), 0700) != 0) {
            error = place + ": " + std::strerror(errno);
            return false;
        }
        if (S_ISREG(st.st_mode)) {
            const std::string name = std::filesystem::path(source).filename().string();
            sources_.push_back({place + "/" + name, place + "/" + name, source});
            return Link(std::move(fd), place, name, source, error);
        }
        if (!S_ISDIR(st.st_mode)) {
            error = source + ": not a directory or a regular file";
            return false;
        }
        const std::string shown = !source.empty() && source.back() == '/' ? source : source + "/";
        sources_.push_back({place, place + "/", shown});
        const auto listed = ListDirectory(fd.Get());
        if (!listed) {
            error = source + ": " + std::strerror(errno);
            return false;
        }
        for (const DirectoryEntry& listedEntry : *listed) {
            const std::string& name = listedEntry.name;
            if (!IsDatabaseName(name)) continue;
            struct stat entry {};
            if (::fstatat(fd.Get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
            host::UniqueFd file;
            if (S_ISREG(entry.st_mode))
                file = host::UniqueFd(::openat(fd.Get(), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
            // Checked again on the descriptor: another file may have taken the name meanwhile.
            if (!file.Valid() || ::fstat(file.Get(), &entry) != 0 || !S_ISREG(entry.st_mode)) {
                log("signatures: " + shown + name + " skipped: not a regular file");
                continue;
            }
            if (!Link(std::move(file), place, name, shown + name, error)) return false;
        }
        return true;
    }

    bool Link(host::UniqueFd file, const std::string& place, const std::string& name, const std::string& publicName,
              std::string& error) {
        if (files_.size() >= kMaxDatabases) {
            error = "more than " + std::to_string(kMaxDatabases) + " databases";
            return false;
        }
        const std::string target = "/proc/self/fd/" + std::to_string(file.Get());
        if (::symlink(target.c_str(), (place + "/" + name).c_str()) != 0) {
            error = place + "/" + name + ": " + std::strerror(errno);
            return false;
        }
        files_.push_back(std::move(file));
        loaded_.push_back({publicName, place + "/" + name, files_.back().Get()});
        return true;
    }

public:
    // Each database of the compile: its name, the private link the engine loads it by, and
    // the descriptor that was checked.
    struct Loaded {
        std::string name;
        std::string link;
        int fd;
    };
    const std::vector<Loaded>& Files() const { return loaded_; }

private:
    std::string directory_;
    std::vector<Source> sources_;
    std::vector<host::UniqueFd> files_;
    std::vector<Loaded> loaded_;
};

// The version the engine reads in a signed database's header (.cvd, .cld, .cud), else a
// digest of the file's bytes taken here: what a database contributes to the generation.
std::string DatabaseStamp(const CheckedDatabases::Loaded& file) {
    const std::string extension = LowerAscii(std::filesystem::path(file.name).extension().string());
    if (extension == ".cvd" || extension == ".cld" || extension == ".cud") {
        if (cl_cvd* head = cl_cvdhead(file.link.c_str())) {
            std::string stamp = "version " + std::to_string(head->version) + " signatures " +
                                std::to_string(head->sigs) + " time " + std::to_string(head->stime);
            cl_cvdfree(head);
            return stamp;
        }
    }
    Sha256 digest;
    std::vector<std::uint8_t> buffer(1 << 20);
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(file.fd, buffer.data(), buffer.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::string("unreadable ") + std::strerror(errno);
        if (n == 0) break;
        digest.Update(buffer.data(), static_cast<std::size_t>(n));
        at += n;
    }
    return "sha256 " + Sha256::Hex(digest.Final());
}

// The steady clock doesn't jump when the system time is set, so the waits in PollDatabases keep
// their length.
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
// Null while the thread is in no CollectMessages scope; messages then go to standard error.
thread_local MessageSink* messageSink = nullptr;

// Catches the engine's messages on this thread for as long as it lives. The scopes nest: the
// destructor puts the sink before it back. It has to end on the thread that made it, and it can't
// be copied because messageSink points into it.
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

// Errors are kept until the caller builds its error text from them, while other messages go to the
// log at once. Verbose information is dropped.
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

// The library is started once for the process, by whichever thread comes first, while others wait.
// The outcome is kept, so after a failure later calls report the same error without another try.
// The callback is set first, so messages from the start itself reach it too.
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
    // The library named no file itself, so the source and the error code's text stand in.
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

// A null flag means the scan can't be stopped. Relaxed order is enough, because the flag carries
// no other data with it.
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

// base is where the range begins in the file. The descriptor is borrowed and not closed here.
struct RangeHandle {
    int fd;
    std::uint64_t base;
    const std::atomic<bool>* stop;
};

// The engine reads a range through this, at offsets within the range.
off_t ReadRange(void* handle, void* buffer, size_t count, off_t offset) {
    const auto* range = static_cast<const RangeHandle*>(handle);
    if (Stopped(range->stop)) {
        // A failed read makes the engine give up a large file in the middle, where BeforeEachFile
        // isn't called.
        errno = ECANCELED;
        return -1;
    }
    for (;;) {
        // With a base of 4096 the engine's offset 100 reads at 4196. pread leaves the descriptor's
        // own position alone, and a call broken off by a signal is repeated.
        const ssize_t n = pread(range->fd, buffer, count, static_cast<off_t>(range->base) + offset);
        if (n >= 0 || errno != EINTR) return n;
    }
}

// The largest unit that divides the number evenly, so nothing is rounded: 26214400 becomes "25M",
// 2048 "2K" and 1536 stays "1536". Zero would divide evenly too and is kept out, so it reads "0".
std::string SizeText(std::uint64_t bytes) {
    if (bytes != 0 && bytes % (1ull << 20) == 0) return std::to_string(bytes >> 20) + "M";
    if (bytes != 0 && bytes % (1ull << 10) == 0) return std::to_string(bytes >> 10) + "K";
    return std::to_string(bytes);
}

}  // namespace

// ---- file types ----

bool EngineReadsAsItIs(std::string_view type) {
    return type == "CL_TYPE_TEXT_ASCII" || type == "CL_TYPE_TEXT_UTF8" || type == "CL_TYPE_TEXT_UTF16LE" ||
           type == "CL_TYPE_TEXT_UTF16BE" || type == "CL_TYPE_BINARY_DATA" || type == "CL_TYPE_ANY";
}

bool MayTakeBytesOut(std::string_view type) {
    return EngineReadsAsItIs(type) || type == "CL_TYPE_MSEXE" || type == "CL_TYPE_ELF" || type == "CL_TYPE_MACHO";
}

// ---- CompiledEngine ----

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
    // The length needs no exact value, since ScanRanges cuts it to the file's size.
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

// ---- settings ----

std::string ScanEngineSettings::TestSignatureFile() {
    // Found relative to the program, so an installation can be moved: /opt/x/bin/server leads to
    // share below /opt/x. If the link can't be read, /usr/bin is assumed and the file is sought
    // below /usr/share.
    std::error_code ec;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    const std::filesystem::path base = ec ? std::filesystem::path("/usr/bin") : program.parent_path();
    return (base.parent_path() / "share/quillmar/signatures/quillmar-test.ndb").lexically_normal().string();
}

ScanEngineSettings EngineSettingsOf(const ServerDescription& description) {
    ScanEngineSettings settings;
    settings.signatures = description.signatures;
    settings.limits = description.limits;
    settings.engineProgram = description.engineProgram;
    // The scanning threads, and the access monitoring's one.
    settings.workers = (description.scanners != 0 ? description.scanners : std::max(1u, std::thread::hardware_concurrency())) + 1;
    return settings;
}

// ---- ScanEngine ----

struct ScanEngine::State {
    State(ScanEngineSettings s, Log l) : settings(std::move(s)), log(std::move(l)) {
        // With engine processes the guard is theirs, its count in the memory they share.
        if (!settings.scratchDirectory.empty() && settings.engineProgram.empty())
            scratch = MakeScratchGuard(settings.scratchDirectory, settings.limits, settings.scratchSpace);
    }

    // The owner's log, until the owner is gone.
    void Log(const std::string& line) {
        std::lock_guard<std::mutex> lock(logMutex);
        if (!abandoned && log) log(line);
    }
    std::vector<std::string> Sources(bool& onlyTestSignature) const;
    std::shared_ptr<const CompiledEngine> Compile(const std::vector<std::string>& sources, std::string& error);
    bool CompileAndSwap(const char* what, std::string& error);
    bool Reload();
    // The body of the reload thread: a request that came meanwhile runs another reload.
    void ReloadWhileRequested();

    const ScanEngineSettings settings;
    const ScanEngine::Log log;
    std::shared_ptr<ScratchGuard> scratch;  // null without a scratch directory of the server's
    std::shared_ptr<ScanSharedMemory> shared;  // with engine processes, made at the first compile
    ScanProcesses* compiling = nullptr;         // an engine process compiling now (guarded by mutex)
    std::mutex logMutex;  // held while the log is called, and while the owner lets go
    std::atomic<bool> abandoned{false};
    std::weak_ptr<State> self;
    mutable std::mutex mutex;  // guards current, the stamps and the reload state
    std::shared_ptr<const CompiledEngine> current;
    std::vector<std::string> loadedStamp;   // the databases as they were at the last compile
    std::vector<std::string> pendingStamp;  // a change seen, waiting to settle
    std::uint64_t pendingSinceMs = 0;
    std::uint64_t lastPollMs = 0;
    bool reloading = false;
    bool reloadAgain = false;
    std::condition_variable reloadDone;
};

std::vector<std::string> ScanEngine::State::Sources(bool& onlyTestSignature) const {
    onlyTestSignature = false;
    if (!settings.signatures.empty()) return settings.signatures;
    struct stat st {};
    if (stat(settings.machineDatabases.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
        !DatabaseFiles(settings.machineDatabases).empty())
        return {settings.machineDatabases};
    onlyTestSignature = true;
    return {settings.testSignature};
}

namespace {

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
        if (::getentropy(&unique, sizeof unique) != 0) unique = static_cast<std::uint64_t>(NowMs());
        stamps.push_back("changed during the compile " + std::to_string(unique) + " " + std::to_string(::getpid()));
    }
    const std::string version = cl_retver();
    return std::make_shared<CompiledEngine>(engine.release(), signatures, GenerationOf(version, limits, stamps), version,
                                            std::move(scanLog), limits.maxFileSize, std::move(scratch));
}

std::shared_ptr<const CompiledEngine> ScanEngine::State::Compile(const std::vector<std::string>& sources,
                                                                 std::string& error) {
    if (settings.beforeCompile) settings.beforeCompile();
    const CompileRequest request{sources, settings.limits, settings.scratchDirectory};
    const auto compileLog = [this](const std::string& line) { Log(line); };
    // A scan's warnings go to the owner's log while there is one.
    auto scanLog = [weak = self](const std::string& line) {
        if (const auto state = weak.lock()) state->Log(line);
    };
    if (settings.engineProgram.empty()) return CompileInThisProcess(request, scratch, compileLog, scanLog, error);
    if (!shared && !(shared = ScanSharedMemory::Make(error))) return nullptr;
    const unsigned workers = settings.workers != 0 ? settings.workers : std::max(1u, std::thread::hardware_concurrency()) + 1;
    std::unique_ptr<ScanProcesses> processes = ScanProcesses::Start(settings.engineProgram, shared, workers, error);
    if (!processes) return nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex);
        compiling = processes.get();
        if (abandoned) processes->Abandon();
    }
    unsigned signatures = 0;
    std::string generation, version;
    const bool compiled = processes->Compile(request, compileLog, signatures, generation, version, error);
    {
        std::lock_guard<std::mutex> lock(mutex);
        compiling = nullptr;
    }
    if (!compiled) return nullptr;
    return std::make_shared<CompiledEngine>(std::move(processes), signatures, generation, version, scanLog);
}

bool ScanEngine::State::CompileAndSwap(const char* what, std::string& error) {
    bool onlyTestSignature = false;
    const std::vector<std::string> sources = Sources(onlyTestSignature);
    // Taken before loading, so a change made during the compile starts another one.
    std::vector<std::string> stamp = StampOf(sources);
    std::shared_ptr<const CompiledEngine> engine = Compile(sources, error);
    std::shared_ptr<const CompiledEngine> old;
    {
        std::lock_guard<std::mutex> lock(mutex);
        loadedStamp = std::move(stamp);
        pendingStamp.clear();
        if (!engine) return false;
        old = std::move(current);
        current = engine;
    }
    old.reset();  // freeing a large engine takes a while: not under the lock
    std::string from;
    for (const auto& s : sources) from += (from.empty() ? "" : ", ") + s;
    const ScanLimits& l = settings.limits;
    const unsigned count = engine->Signatures();
    Log(std::string(what) + ": " + std::to_string(count) + (count == 1 ? " signature" : " signatures") + " from " + from +
        " (engine " + engine->Version() + "; limits max-file " + SizeText(l.maxFileSize) + " max-scan " + SizeText(l.maxScanSize) +
        " max-recursion " + std::to_string(l.maxRecursion) + " max-files " + std::to_string(l.maxFiles) + ")");
    if (onlyTestSignature)
        Log("signatures: only the test signature is loaded: " + settings.machineDatabases +
            " holds no databases and no signatures line names any");
    return true;
}

bool ScanEngine::State::Reload() {
    std::string error;
    if (CompileAndSwap("signatures reloaded", error)) return true;
    Log("signatures not reloaded, the engine loaded before stays: " + error);
    return false;
}

void ScanEngine::State::ReloadWhileRequested() {
    for (;;) {
        Reload();
        std::lock_guard<std::mutex> again(mutex);
        if (!reloadAgain || abandoned) {
            reloading = false;
            reloadAgain = false;
            reloadDone.notify_all();
            return;
        }
        reloadAgain = false;
    }
}

ScanEngine::ScanEngine(ScanEngineSettings settings, Log log)
    : state_(std::make_shared<State>(std::move(settings), std::move(log))) {
    state_->self = state_;
}

ScanEngine::~ScanEngine() {
    {
        std::lock_guard<std::mutex> lock(state_->logMutex);
        state_->abandoned = true;
    }
    bool running = false;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        running = state_->reloading;
        // An engine process that compiles is ended: its compile would be thrown away.
        if (state_->compiling) state_->compiling->Abandon();
    }
    if (!reloader_.joinable()) return;
    // A compile of huge databases takes seconds: it goes on by itself and is thrown away.
    if (running) reloader_.detach();
    else reloader_.join();
}

bool ScanEngine::Load(std::string& error) {
    std::string why;
    if (state_->CompileAndSwap("signatures loaded", why)) return true;
    error = "signatures: " + why;
    return false;
}

std::shared_ptr<const CompiledEngine> ScanEngine::Current() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->current;
}

bool ScanEngine::Reload() { return state_->Reload(); }

void ScanEngine::RequestReload() {
    State& state = *state_;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (state.reloading) {
            state.reloadAgain = true;
            return;
        }
        // A thread that ended its last reload has nothing left to do but return.
        if (reloader_.joinable()) reloader_.join();
        state.reloading = true;
        try {
            reloader_ = std::thread([shared = state_] { shared->ReloadWhileRequested(); });
            return;
        } catch (const std::system_error& e) {
            // Out of threads (a task limit): never fatal; the caller's thread compiles.
            state.Log(std::string("a thread to compile the signatures can't be started (") + e.what() +
                      "); they are compiled on the server's loop");
        }
    }
    state.Reload();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.reloading = false;
    state.reloadAgain = false;
    state.reloadDone.notify_all();
}

void ScanEngine::PollDatabases() {
    State& state = *state_;
    const std::uint64_t now = NowMs();
    const std::uint64_t interval = std::min<std::uint64_t>(state.settings.settleMs, 1000);
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (state.reloading || !state.current || (state.lastPollMs != 0 && now - state.lastPollMs < interval)) return;
        state.lastPollMs = now;
    }
    bool onlyTestSignature = false;
    std::vector<std::string> stamp = StampOf(state.Sources(onlyTestSignature));
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (stamp == state.loadedStamp) {
            state.pendingStamp.clear();
            return;
        }
        if (stamp != state.pendingStamp) {
            state.pendingStamp = std::move(stamp);
            state.pendingSinceMs = now;
        }
        if (now - state.pendingSinceMs < state.settings.settleMs) return;
    }
    state.Log("signatures: a database changed, reloading");
    RequestReload();
}

void ScanEngine::WaitForReloads() {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->reloadDone.wait(lock, [&] { return !state_->reloading; });
}

bool ScanEngine::Reloading() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->reloading;
}

}  // namespace qm::server
