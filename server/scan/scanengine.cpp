/*
 * Compiles signature databases into an engine and swaps it in while scans go on with the engine
 * they hold. Load and Reload compile on the calling thread; RequestReload gives the work to a
 * background thread, and PollDatabases asks for it once a changed stamp has settled. They work on
 * one State, which the reload thread shares and so can outlive the ScanEngine. Its mutex guards
 * the engine, the stamps and the reload flags, while logMutex guards calls to the owner's log.
 * Until a first compile succeeds, Current returns null and polling does nothing.
 */
#include "server/scan/scanengine.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "server/scan/scanprocesses.h"
#include "server/scan/signaturedatabases.h"

namespace qm::server {
namespace {

// Read from the steady clock, so setting the system's time neither hastens nor delays a reload.
std::uint64_t NowMs() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// Takes the largest unit that divides the size evenly, so the text is exact: 104857600 gives
// "100M", 2048 gives "2K" and 1536 stays "1536". Zero would divide evenly too, so it is kept out
// and prints as "0".
std::string SizeText(std::uint64_t bytes) {
    if (bytes != 0 && bytes % (1ull << 20) == 0) return std::to_string(bytes >> 20) + "M";
    if (bytes != 0 && bytes % (1ull << 10) == 0) return std::to_string(bytes >> 10) + "K";
    return std::to_string(bytes);
}

}  // namespace

// The path follows the running program: /opt/q/bin/server gives
// /opt/q/share/quillmar/signatures/quillmar-test.ndb. If the link can't be read, the program is
// taken to lie in /usr/bin.
std::string ScanEngineSettings::TestSignatureFile() {
    std::error_code ec;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    const std::filesystem::path base = ec ? std::filesystem::path("/usr/bin") : program.parent_path();
    return (base.parent_path() / "share/quillmar/signatures/quillmar-test.ndb").lexically_normal().string();
}

// hardware_concurrency may return 0 when the count is unknown, hence the floor of one. With
// scanners at 4 there are 5 workers; with 0 on a machine of eight hardware threads there are 9.
ScanEngineSettings EngineSettingsOf(const ServerDescription& description) {
    ScanEngineSettings settings;
    settings.signatures = description.signatures;
    settings.limits = description.limits;
    settings.engineProgram = description.engineProgram;
    // The scanning threads, and the access monitoring's one.
    settings.workers = (description.scanners != 0 ? description.scanners : std::max(1u, std::thread::hardware_concurrency())) + 1;
    return settings;
}

struct ScanEngine::State {
    State(ScanEngineSettings s, Log l) : settings(std::move(s)), log(std::move(l)) {
        // With engine processes the guard is theirs, its count in the memory they share.
        if (!settings.scratchDirectory.empty() && settings.engineProgram.empty())
            scratch = MakeScratchGuard(settings.scratchDirectory, settings.limits, settings.scratchSpace);
    }

    // The owner's log, until the owner is gone.
    void Log(const std::string& line) {
        // The lock is held through the call, so the destructor, which takes it to set abandoned,
        // waits for a line being logged, and no call to the owner's log begins after that.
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
    // Weak, since a State holding a shared_ptr to itself would never be freed. The constructor of
    // ScanEngine sets it, once the shared_ptr exists.
    std::weak_ptr<State> self;
    mutable std::mutex mutex;  // guards current, the stamps and the reload state
    std::shared_ptr<const CompiledEngine> current;
    std::vector<std::string> loadedStamp;   // the databases as they were at the last compile
    std::vector<std::string> pendingStamp;  // a change seen, waiting to settle
    // When pendingStamp last took a new value, by NowMs.
    std::uint64_t pendingSinceMs = 0;
    // 0 until the first poll, which therefore never waits for the interval.
    std::uint64_t lastPollMs = 0;
    // Stays true over all rounds of a requested reload; a request made meanwhile only sets
    // reloadAgain.
    bool reloading = false;
    bool reloadAgain = false;
    std::condition_variable reloadDone;
};

// Named signatures come first, then the machine's directory if it holds database files, then the
// test signature. The choice is made anew at each compile and poll, so a directory that gets its
// first databases can replace the test signature without a restart.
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

std::shared_ptr<const CompiledEngine> ScanEngine::State::Compile(const std::vector<std::string>& sources,
                                                                 std::string& error) {
    if (settings.beforeCompile) settings.beforeCompile();
    const CompileRequest request{sources, settings.limits, settings.scratchDirectory};
    const auto compileLog = [this](const std::string& line) { Log(line); };
    // A scan's warnings go to the owner's log while there is one.
    auto scanLog = [weak = self](const std::string& line) {
        // A weak pointer, so this function doesn't keep State alive, nor form a cycle when held by
        // an engine that State owns.
        if (const auto state = weak.lock()) state->Log(line);
    };
    if (settings.engineProgram.empty()) return CompileInThisProcess(request, scratch, compileLog, scanLog, error);
    // Made once and handed to the processes of each later compile. A failed Make leaves it null,
    // so the next compile tries again.
    if (!shared && !(shared = ScanSharedMemory::Make(error))) return nullptr;
    const unsigned workers = settings.workers != 0 ? settings.workers : std::max(1u, std::thread::hardware_concurrency()) + 1;
    std::unique_ptr<ScanProcesses> processes = ScanProcesses::Start(settings.engineProgram, shared, workers, error);
    if (!processes) return nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The destructor sets abandoned before it takes this mutex. So either it finds compiling
        // set and ends the process, or abandoned is already seen here; no compile slips through
        // between the two.
        compiling = processes.get();
        if (abandoned) processes->Abandon();
    }
    unsigned signatures = 0;
    std::string generation, version;
    const bool compiled = processes->Compile(request, compileLog, signatures, generation, version, error);
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Cleared under the lock before processes is moved or destroyed, so the destructor can't
        // call Abandon through a dangling pointer.
        compiling = nullptr;
    }
    if (!compiled) return nullptr;
    return std::make_shared<CompiledEngine>(std::move(processes), signatures, generation, version, scanLog);
}

// The compile runs without the mutex, so Current still hands out the old engine meanwhile. Only a
// successful compile replaces it.
bool ScanEngine::State::CompileAndSwap(const char* what, std::string& error) {
    bool onlyTestSignature = false;
    const std::vector<std::string> sources = Sources(onlyTestSignature);
    // Taken before loading, so a change made during the compile starts another one.
    std::vector<std::string> stamp = StampOf(sources);
    std::shared_ptr<const CompiledEngine> engine = Compile(sources, error);
    std::shared_ptr<const CompiledEngine> old;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Recorded for a failed compile too: otherwise the polls would find the same broken
        // databases changed and compile them over and over. After a failure, polling waits for
        // another change.
        loadedStamp = std::move(stamp);
        pendingStamp.clear();
        if (!engine) return false;
        // Scans may still share the old engine; it is then freed when the last of them lets go.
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
        // The check for another request and the clearing of reloading happen under one lock, so a
        // request either gets another round here or finds reloading false and starts a thread.
        // Three requests during one compile set the same flag and cost one more round.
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
        // False means the thread, if there was one, has left its last reload, so joining it is
        // short.
        running = state_->reloading;
        // An engine process that compiles is ended: its compile would be thrown away.
        if (state_->compiling) state_->compiling->Abandon();
    }
    // A thread that has ended stays joinable until it is joined, and destroying a joinable
    // std::thread ends the program, so one of the two calls below must follow.
    if (!reloader_.joinable()) return;
    // A compile of huge databases takes seconds: it goes on by itself and is thrown away.
    if (running) reloader_.detach();
    else reloader_.join();
}

// The reason goes back to the caller, where Reload writes it to the log.
bool ScanEngine::Load(std::string& error) {
    std::string why;
    if (state_->CompileAndSwap("signatures loaded", why)) return true;
    error = "signatures: " + why;
    return false;
}

// The caller gets a share of the engine, so a swap during its scan doesn't free the engine under
// it.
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
        // Set before the thread is tried, so that a compile on the caller's thread counts as a
        // reload too, and WaitForReloads waits for it.
        state.reloading = true;
        try {
            // The lambda owns a share of State, which keeps it alive after the destructor has
            // detached the thread.
            reloader_ = std::thread([shared = state_] { shared->ReloadWhileRequested(); });
            return;
        } catch (const std::system_error& e) {
            // Out of threads (a task limit): never fatal; the caller's thread compiles.
            state.Log(std::string("a thread to compile the signatures can't be started (") + e.what() +
                      "); they are compiled on the server's loop");
        }
    }
    // The mutex is free again here, as it must be: CompileAndSwap locks it, and it is not
    // recursive.
    state.Reload();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.reloading = false;
    state.reloadAgain = false;
    state.reloadDone.notify_all();
}

void ScanEngine::PollDatabases() {
    State& state = *state_;
    const std::uint64_t now = NowMs();
    // A settleMs of 300 allows a look every 300 ms, one of 5000 a look every 1000 ms.
    const std::uint64_t interval = std::min<std::uint64_t>(state.settings.settleMs, 1000);
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (state.reloading || !state.current || (state.lastPollMs != 0 && now - state.lastPollMs < interval)) return;
        state.lastPollMs = now;
    }
    bool onlyTestSignature = false;
    // The file system is read without the mutex, so a slow disk doesn't hold up Current.
    std::vector<std::string> stamp = StampOf(state.Sources(onlyTestSignature));
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        // Databases that are back as they were loaded cancel the pending change.
        if (stamp == state.loadedStamp) {
            state.pendingStamp.clear();
            return;
        }
        // Each further change starts the wait again, so databases still being copied in are left
        // to settle. With settleMs at 5000, changes seen at 1000 and 4000 ms lead to a reload no
        // sooner than 9000 ms.
        if (stamp != state.pendingStamp) {
            state.pendingStamp = std::move(stamp);
            state.pendingSinceMs = now;
        }
        if (now - state.pendingSinceMs < state.settings.settleMs) return;
    }
    // pendingStamp is left set: polls return early while the reload runs, and CompileAndSwap
    // clears it.
    state.Log("signatures: a database changed, reloading");
    RequestReload();
}

// Returns at once when no requested reload runs. A Load or Reload called directly doesn't set
// reloading, so it is not waited for.
void ScanEngine::WaitForReloads() {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->reloadDone.wait(lock, [&] { return !state_->reloading; });
}

bool ScanEngine::Reloading() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->reloading;
}

}  // namespace qm::server
