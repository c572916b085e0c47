#pragma once
// The scan engine in processes of its own. Threads of one process do not scan side by side
// at the machine's speed: each file the engine looks at makes and drops memory mappings
// (its own map of every file it unpacks, the allocator's large blocks), and every such
// change to the one address space the threads share takes that space's lock and stops each
// other CPU that runs one of them to flush its TLB. Processes have an address space each.
//
// So qmserver compiles an engine in an engine process, started from its own program by
// exec ("qmserver --engine-process"), never forked from the threaded server (its allocator
// and the engine library hold locks that a fork would copy held). The engine process is
// single-threaded; it compiles once, anew for every reload, and then forks scanning workers
// on request, which share the compiled engine copy on write and never free it. The
// server's scanning threads hand each file's descriptor to a worker and wait for its
// verdict; everything else about a file (opening it, the actions, the access date, the
// counts) stays with them.
//
// Bounded: at most `workers` worker processes an engine, a stop flag for each in shared
// memory (checked at every read, as a thread's), a worker that does not stop within two
// seconds of its flag is killed, and a worker or engine process that ends is seen as the
// end of its socket. The processes ignore SIGINT, SIGTERM and SIGHUP: they end when the
// server lets go of them.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/uniquefd.h"
#include "server/scan/compiledengine.h"

namespace qm::server {

// Memory that qmserver shares with every engine process and worker: the count of scans at
// work in the scratch directory and one stop flag for each worker's slot.
class ScanSharedMemory {
public:
    static constexpr std::uint32_t kSlots = 4096;

    // Null with why when the memory can't be had.
    static std::shared_ptr<ScanSharedMemory> Make(std::string& error);
    // The same memory in a process that got its descriptor; null when it isn't that.
    static std::shared_ptr<ScanSharedMemory> Map(int fd);
    ~ScanSharedMemory();
    ScanSharedMemory(const ScanSharedMemory&) = delete;
    ScanSharedMemory& operator=(const ScanSharedMemory&) = delete;

    int Fd() const { return fd_.Get(); }
    std::atomic<std::uint64_t>& ScratchActive();
    std::atomic<bool>& Stop(std::uint32_t slot);
    // A slot for a new worker; false when every one is taken.
    bool TakeSlot(std::uint32_t& slot);
    void FreeSlot(std::uint32_t slot);

private:
    struct Layout;
    ScanSharedMemory(host::UniqueFd fd, Layout* layout) : fd_(std::move(fd)), layout_(layout) {}
    host::UniqueFd fd_;
    Layout* layout_;
    std::mutex slotsMutex_;  // the slots are handed out by qmserver alone
    std::vector<bool> taken_ = std::vector<bool>(kSlots, false);
};

// One engine process and the workers forked from it, seen from qmserver.
class ScanProcesses {
public:
    using Log = std::function<void(const std::string&)>;

    // Starts the engine process of program (run with --engine-process); null with why.
    static std::unique_ptr<ScanProcesses> Start(const std::string& program, std::shared_ptr<ScanSharedMemory> shared,
                                                unsigned workers, std::string& error);
    // Lets go of the workers and the engine process, and waits for them to end.
    ~ScanProcesses();
    ScanProcesses(const ScanProcesses&) = delete;
    ScanProcesses& operator=(const ScanProcesses&) = delete;

    // The compile, in the engine process; its lines go to log. False with why.
    bool Compile(const CompileRequest& request, const Log& log, unsigned& signatures, std::string& generation,
                 std::string& version, std::string& error);
    // Ends the engine process now (from any thread): a compile in progress fails.
    void Abandon();
    // The file behind the descriptor, each range on its own, by a worker; the worker's
    // warnings go to log. A worker that can't be had or ends during the scan gives kError.
    ScanResult Scan(int fd, std::span<const ByteRange> ranges, const std::atomic<bool>* stop, const Log& log);

private:
    struct Worker {
        host::UniqueFd channel;
        host::UniqueFd pidfd;
        std::uint32_t slot = 0;
    };
    ScanProcesses(pid_t pid, host::UniqueFd pidfd, host::UniqueFd control, std::shared_ptr<ScanSharedMemory> shared,
                  unsigned workers);
    std::optional<Worker> Borrow(std::string& error);
    std::optional<Worker> MakeWorker(std::string& error);
    void GiveBack(Worker worker, bool broken);

    const pid_t pid_;
    const host::UniqueFd pidfd_;
    host::UniqueFd control_;
    const std::shared_ptr<ScanSharedMemory> shared_;
    const unsigned maxWorkers_;
    std::mutex controlMutex_;  // one request to the engine process at a time
    std::mutex mutex_;         // guards the workers below
    std::condition_variable freed_;
    std::vector<Worker> idle_;
    unsigned made_ = 0;
};

// The engine process: `qmserver --engine-process`, its control socket on descriptor 3 and
// the shared memory on 4. Returns the exit status (2 when those are not what they should be).
int RunEngineProcess(int control, int shared);

}  // namespace qm::server
