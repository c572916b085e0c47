#pragma once
// The scan engine: the ClamAV engine library compiled from the server's signature
// databases, once, and shared by every scan. A compiled engine never changes; a reload
// compiles a new one beside it, so a job holds on to the engine it started with
// (Current() at its start) while jobs that start later take the new one.
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/scan/compiledengine.h"
#include "server/base/serverdescription.h"

namespace qm::server {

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
