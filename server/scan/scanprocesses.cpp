/*
 * Keeps the scan engine out of the server's own process. Start spawns one engine process, Compile
 * sends it the sources to compile, and from then on it forks workers on request, each inheriting
 * the compiled engine. Scan borrows a worker, passes it the open file over that worker's own
 * socket, and reads log lines until the result comes. Compile must succeed before the first Scan,
 * since the engine process takes its first message as the compile request and each later one as a
 * wish for a worker. Stop flags and the scratch counter travel through a shared memory file, not
 * through messages. Processes are let go by closing sockets: each side takes the end of its socket
 * as the end of its work.
 */
#include "server/scan/scanprocesses.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "host/spawnsetup.h"

extern char** environ;

namespace qm::server {

using host::UniqueFd;

// Laid over the mapped file by a cast, with no constructor run. Map compares the file's size with
// sizeof(Layout), so both processes must agree on kSlots and on these members.
struct ScanSharedMemory::Layout {
    // The scratch guard gets this word's address before the workers are forked, so they and the
    // engine process work on the same counter.
    std::atomic<std::uint64_t> scratchActive;
    // One flag for each slot: Scan sets it in the server, and the worker forked for that slot
    // hands it to the engine as its stop flag.
    std::atomic<bool> stop[kSlots];
};

namespace {

static_assert(std::atomic<std::uint64_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "flags shared between processes must be lock-free");

// The longest message either side sends; longer texts are cut.
constexpr std::size_t kMaxMessage = 64 * 1024;
// Low enough that a reply with two texts fits in a message: 1 + 4 + 2 * (4 + 16384) = 32781 bytes,
// under the 65536 that Receive has room for.
constexpr std::size_t kMaxText = 16 * 1024;
// Both sides use this limit. A request with 16 ranges takes 1 + 4 + 16 * 16 = 261 bytes.
constexpr std::size_t kMaxRanges = 16;
// How often a thread waiting for a worker looks at its stop flag, and how long a worker
// may take to stop once told.
constexpr int kStopLookMs = 25;
// Used twice: for a worker whose stop flag was set, and for the engine process when the
// ScanProcesses object goes.
constexpr std::chrono::seconds kStopGrace{2};
// The descriptors the engine process finds its control socket and shared memory on.
constexpr int kControlFd = 3;
// Start duplicates the memory file onto this number in the child; the two numbers must match what
// RunEngineProcess is called with.
constexpr int kSharedFd = 4;

// Requests and answers share one set of values, so a message read at the wrong moment shows as a
// wrong type and is refused.
enum : std::uint8_t {
    kCompile = 'C',
    kCompiled = 'K',
    kWorkerWanted = 'W',
    kWorkerMade = 'M',
    kFailed = 'E',
    kLogLine = 'L',
    kScan = 'S',
    kResult = 'R',
};

// A message: a type byte, then numbers (little-endian) and texts (a 32-bit length first).
class Packet {
public:
    explicit Packet(std::uint8_t type) { bytes_.push_back(static_cast<char>(type)); }
    Packet& U32(std::uint32_t v) { return Bytes(&v, sizeof v); }
    Packet& U64(std::uint64_t v) { return Bytes(&v, sizeof v); }
    // The text is cut before its length is written, so length and bytes agree for a cut text too.
    Packet& Text(std::string_view text) {
        text = text.substr(0, kMaxText);
        U32(static_cast<std::uint32_t>(text.size()));
        bytes_.append(text);
        return *this;
    }
    const std::string& Bytes() const { return bytes_; }

private:
    Packet& Bytes(const void* data, std::size_t size) {
        bytes_.append(static_cast<const char*>(data), size);
        return *this;
    }
    std::string bytes_;
};

// Reads a message; a field beyond its end makes it bad, never an overrun.
class Reader {
public:
    // Holds a reference: the bytes must outlive the Reader and stay unchanged while it reads. They
    // must also hold at least the type byte, which Receive ensures whenever it returns 1.
    explicit Reader(const std::string& bytes) : bytes_(bytes) {}
    std::uint8_t Type() const { return bytes_.empty() ? 0 : static_cast<std::uint8_t>(bytes_[0]); }
    std::uint32_t U32() { return Number<std::uint32_t>(); }
    std::uint64_t U64() { return Number<std::uint64_t>(); }
    std::string Text() {
        const std::uint32_t size = U32();
        // Compares with what is left rather than adding size to at_, so a huge length can't wrap
        // round. With 10 bytes and at_ at 5, a length of 6 is refused.
        if (!ok_ || size > bytes_.size() - at_) {
            ok_ = false;
            return {};
        }
        std::string text = bytes_.substr(at_, size);
        at_ += size;
        return text;
    }
    // Once a read fails, the later ones give zeros or empty texts and this stays false, so a
    // caller can read a whole message and ask once at the end.
    bool Ok() const { return ok_; }

private:
    template <typename T>
    T Number() {
        T v{};
        if (!ok_ || bytes_.size() - at_ < sizeof v) {
            ok_ = false;
            return v;
        }
        std::memcpy(&v, bytes_.data() + at_, sizeof v);
        at_ += sizeof v;
        return v;
    }
    const std::string& bytes_;
    std::size_t at_ = 1;
    bool ok_ = true;
};

// The socket keeps message bounds, so a message goes out whole or not at all and no rest has to be
// sent. The descriptors stay the caller's; the receiver gets its own duplicates. At most four fit
// in the control buffer.
bool Send(int socket, const Packet& packet, std::span<const int> fds = {}) {
    iovec io{const_cast<char*>(packet.Bytes().data()), packet.Bytes().size()};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)] = {};
    if (!fds.empty()) {
        message.msg_control = control;
        message.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        // The header's length is exact while msg_controllen is padded: for one descriptor on a
        // 64-bit system, 20 and 24 bytes.
        header->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
        std::memcpy(CMSG_DATA(header), fds.data(), sizeof(int) * fds.size());
    }
    for (;;) {
        // MSG_NOSIGNAL turns a vanished receiver into an EPIPE error, where SIGPIPE could end the
        // server.
        const ssize_t n = ::sendmsg(socket, &message, MSG_NOSIGNAL);
        if (n >= 0) return true;
        if (errno != EINTR) return false;
    }
}

// One message: 1, 0 at the end of the socket (its other side is gone), -1 on an error or
// a message too long. Descriptors that come with it go to fds (closed when not wanted).
int Receive(int socket, std::string& bytes, std::vector<UniqueFd>* fds = nullptr) {
    // Makes room for the longest message; the string is cut to the real length only on success.
    // After 0 or -1 its content is not a message.
    bytes.resize(kMaxMessage);
    iovec io{bytes.data(), bytes.size()};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)] = {};
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n;
    do n = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    while (n < 0 && errno == EINTR);
    // Runs before the checks for errors and cut messages, so descriptors that came with a refused
    // message are owned and closed too, not leaked.
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); n >= 0 && header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
        // The header's own length is taken off first: on a 64-bit system (24 - 16) / 4 gives two
        // descriptors.
        const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
            UniqueFd owned(fd);
            if (fds) fds->push_back(std::move(owned));
        }
    }
    if (n < 0) return -1;
    if (n == 0) return 0;
    // The part of a message that did not fit is dropped by the socket, so a cut message can't be
    // completed and counts as an error.
    if (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) return -1;
    bytes.resize(static_cast<std::size_t>(n));
    return 1;
}

// A pidfd names the process itself, not its number, so a later signal can't hit a stranger that
// was given the same pid. The server needs this for workers, which are the engine process's
// children and not its own to wait for.
int PidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
void Kill(int pidfd) {
    if (pidfd >= 0) ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
}

// The end of a child of this process, however long it takes (a few milliseconds: it was
// told to go, or killed).
void Reap(pid_t pid) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// A descriptor at 10 or above, so the child's dup2 onto 3 and 4 never lands on itself.
UniqueFd Above(UniqueFd fd) {
    // A dup2 of a descriptor onto its own number would leave its close-on-exec flag set, and the
    // exec would close it. The old descriptor closes when the parameter goes.
    if (!fd.Valid() || fd.Get() >= 10) return fd;
    return UniqueFd(::fcntl(fd.Get(), F_DUPFD_CLOEXEC, 10));
}

// Reads errno, so it must be called before anything else that may change it.
std::string Why(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

// ---- ScanSharedMemory ----

std::shared_ptr<ScanSharedMemory> ScanSharedMemory::Make(std::string& error) {
    UniqueFd fd(::memfd_create("qmserver-scans", MFD_CLOEXEC));
    if (!fd.Valid() || ::ftruncate(fd.Get(), sizeof(Layout)) != 0) {
        error = Why("memory shared with the scanning processes");
        return nullptr;
    }
    auto made = Map(fd.Get());
    if (!made) error = Why("memory shared with the scanning processes");
    return made;
}

// Used on both sides: by Make on the new file and by the engine process on the descriptor it was
// started with. The size check refuses a descriptor that is not this memory. The object keeps its
// own duplicate, so the caller may close fd afterwards.
std::shared_ptr<ScanSharedMemory> ScanSharedMemory::Map(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) != sizeof(Layout))
        return nullptr;
    UniqueFd own(::fcntl(fd, F_DUPFD_CLOEXEC, 10));
    void* at = ::mmap(nullptr, sizeof(Layout), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (at == MAP_FAILED || !own.Valid()) return nullptr;
    // A fresh memory file reads as zeros: no scan at work, no stop flag set.
    return std::shared_ptr<ScanSharedMemory>(new ScanSharedMemory(std::move(own), static_cast<Layout*>(at)));
}

ScanSharedMemory::~ScanSharedMemory() { ::munmap(layout_, sizeof(Layout)); }

// This reference and the one from Stop point into the mapping and are good only as long as the
// object lives.
std::atomic<std::uint64_t>& ScanSharedMemory::ScratchActive() { return layout_->scratchActive; }
// The remainder keeps the index inside the array, but two numbers equal modulo kSlots would share
// a flag; slots are therefore taken from TakeSlot and checked when the engine process receives
// them.
std::atomic<bool>& ScanSharedMemory::Stop(std::uint32_t slot) { return layout_->stop[slot % kSlots]; }

// Gives the lowest free slot, or false when none is left. Which slots are taken is known only in
// the server's object, not in the shared memory; the engine process is simply told the number.
bool ScanSharedMemory::TakeSlot(std::uint32_t& slot) {
    std::lock_guard lock(slotsMutex_);
    for (std::uint32_t i = 0; i < kSlots; ++i) {
        if (taken_[i]) continue;
        taken_[i] = true;
        slot = i;
        return true;
    }
    return false;
}

void ScanSharedMemory::FreeSlot(std::uint32_t slot) {
    std::lock_guard lock(slotsMutex_);
    taken_[slot % kSlots] = false;
}

// ---- ScanProcesses, qmserver's side ----

std::unique_ptr<ScanProcesses> ScanProcesses::Start(const std::string& program, std::shared_ptr<ScanSharedMemory> shared,
                                                    unsigned workers, std::string& error) {
    // SOCK_SEQPACKET keeps each message whole and still reports when the other side is gone; both
    // are relied on by Receive. Close-on-exec leaves the child only the duplicates made for it
    // below.
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        error = Why("a socket to the engine process");
        return nullptr;
    }
    UniqueFd mine(pair[0]);
    // The server's copy of this end closes when Start returns. If it stayed open, the death of the
    // engine process would never show as the end of the socket.
    const UniqueFd theirs = Above(UniqueFd(pair[1]));
    const UniqueFd memory = Above(UniqueFd(::fcntl(shared->Fd(), F_DUPFD_CLOEXEC, 10)));
    if (!theirs.Valid() || !memory.Valid()) {
        error = Why("a socket to the engine process");
        return nullptr;
    }
    host::SpawnFileActions actions;
    host::SpawnAttributes attributes;
    // Nothing on its standard input and output (the ready line's pipe stays the server's);
    // its standard error is the server's, for what the library says outside any scan. The
    // server's signal mask and handlers are not the engine process's.
    if (!actions.Open(0, "/dev/null", O_RDONLY) || !actions.Open(1, "/dev/null", O_WRONLY) ||
        !actions.Duplicate(theirs.Get(), kControlFd) || !actions.Duplicate(memory.Get(), kSharedFd) ||
        !attributes.SetAllDefault(false)) {
        error = "the engine process can't be started: " + program + ": its start can't be set up";
        return nullptr;
    }
    std::string argument0 = program, argument1 = "--engine-process";
    char* argv[] = {argument0.data(), argument1.data(), nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv, environ);
    // posix_spawn returns its error instead of setting errno, so the text comes from the returned
    // value and not from Why.
    if (spawned != 0) {
        error = "the engine process can't be started: " + program + ": " + std::strerror(spawned);
        return nullptr;
    }
    UniqueFd pidfd(PidfdOpen(pid));
    return std::unique_ptr<ScanProcesses>(
        new ScanProcesses(pid, std::move(pidfd), std::move(mine), std::move(shared), workers));
}

// A worker count of 0 becomes 1: with 0, Borrow would find no idle worker, be allowed to make
// none, and wait forever.
ScanProcesses::ScanProcesses(pid_t pid, UniqueFd pidfd, UniqueFd control, std::shared_ptr<ScanSharedMemory> shared,
                             unsigned workers)
    : pid_(pid), pidfd_(std::move(pidfd)), control_(std::move(control)), shared_(std::move(shared)),
      maxWorkers_(workers != 0 ? workers : 1) {}

// The order matters: idle workers lose their sockets first, then the engine process loses its own
// and waits for its workers before it ends. It is looked at every 5 ms and killed after two
// seconds; the workers then die with it by their parent-death signal.
ScanProcesses::~ScanProcesses() {
    {
        std::lock_guard lock(mutex_);
        for (Worker& worker : idle_) shared_->FreeSlot(worker.slot);
        idle_.clear();  // each worker sees the end of its socket and ends
    }
    control_.Reset();  // and so does the engine process, once its workers have
    const auto until = std::chrono::steady_clock::now() + kStopGrace;
    while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            Kill(pidfd_.Get());
            Reap(pid_);
            return;
        }
        ::poll(nullptr, 0, 5);
    }
}

// Kills only the engine process; its workers follow by their parent-death signal, and scans
// waiting on them see their sockets end. The destructor still collects the process.
void ScanProcesses::Abandon() { Kill(pidfd_.Get()); }

// Sends one request and then reads until the engine process answers compiled or failed, passing on
// the log lines that come before. The fields go out in the order in which RunEngineProcess reads
// them.
bool ScanProcesses::Compile(const CompileRequest& request, const Log& log, unsigned& signatures,
                            std::string& generation, std::string& version, std::string& error) {
    // Held for the whole exchange: answers don't say which request they belong to, so a second
    // request on this socket could take the first one's answer.
    std::lock_guard lock(controlMutex_);
    Packet packet(kCompile);
    packet.U32(static_cast<std::uint32_t>(request.sources.size()));
    for (const std::string& source : request.sources) packet.Text(source);
    packet.U64(request.limits.maxFileSize).U64(request.limits.maxScanSize);
    packet.U32(request.limits.maxRecursion).U32(request.limits.maxFiles);
    packet.Text(request.scratchDirectory);
    if (!Send(control_.Get(), packet)) {
        error = Why("the engine process can't be reached");
        return false;
    }
    std::string bytes;
    for (;;) {
        if (Receive(control_.Get(), bytes) <= 0) {
            error = "the engine process ended during the compile";
            return false;
        }
        Reader reader(bytes);
        switch (reader.Type()) {
            case kLogLine: {
                const std::string line = reader.Text();
                if (reader.Ok() && log) log(line);
                continue;
            }
            case kFailed:
                error = reader.Text();
                return false;
            case kCompiled:
                signatures = reader.U32();
                generation = reader.Text();
                version = reader.Text();
                if (reader.Ok()) return true;
                // A compiled message with fields missing is treated like one of an unknown type.
                [[fallthrough]];
            default:
                error = "the engine process said what it should not";
                return false;
        }
    }
}

// Asks the engine process for a forked worker and takes its socket and pidfd from the answer. The
// slot is taken first because the worker is bound to its stop flag at the fork; on failure it is
// given back.
std::optional<ScanProcesses::Worker> ScanProcesses::MakeWorker(std::string& error) {
    Worker worker;
    if (!shared_->TakeSlot(worker.slot)) {
        error = "every slot of the scanning processes is taken";
        return std::nullopt;
    }
    std::vector<UniqueFd> fds;
    std::string bytes;
    bool made = false;
    {
        std::lock_guard lock(controlMutex_);
        made = Send(control_.Get(), Packet(kWorkerWanted).U32(worker.slot)) && Receive(control_.Get(), bytes, &fds) > 0;
    }
    Reader reader(bytes);
    // The order of the two descriptors is set by the engine process: the channel first, then the
    // pidfd. If the answer is not as expected, whatever came with it closes with the vector.
    if (made && reader.Type() == kWorkerMade && fds.size() == 2) {
        worker.channel = std::move(fds[0]);
        worker.pidfd = std::move(fds[1]);
        return worker;
    }
    shared_->FreeSlot(worker.slot);
    error = !made ? std::string("the engine process ended") : reader.Type() == kFailed ? reader.Text() : "no worker came";
    return std::nullopt;
}

// Workers are made only when no idle one is found, up to maxWorkers_; beyond that a caller waits
// for GiveBack. The one given back last is taken first.
std::optional<ScanProcesses::Worker> ScanProcesses::Borrow(std::string& error) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!idle_.empty()) {
            Worker worker = std::move(idle_.back());
            idle_.pop_back();
            return worker;
        }
        if (made_ < maxWorkers_) break;
        freed_.wait(lock);
    }
    // Counted before the lock is let go, so that with a limit of 4 and 3 made, two threads
    // arriving together can't both make one. The making runs unlocked, and other scans can give
    // workers back meanwhile.
    ++made_;
    lock.unlock();
    auto worker = MakeWorker(error);
    if (!worker) {
        lock.lock();
        // The count is taken back and a waiting thread woken, since it may now try to make a
        // worker itself.
        --made_;
        freed_.notify_one();
    }
    return worker;
}

// A broken worker is killed and its slot and place in the count are freed, so a later Borrow can
// make a new one. Its socket closes with the parameter on return.
void ScanProcesses::GiveBack(Worker worker, bool broken) {
    std::lock_guard lock(mutex_);
    if (broken) {
        Kill(worker.pidfd.Get());  // it may be alive still: it would scan on for no one
        shared_->FreeSlot(worker.slot);
        --made_;
    } else {
        idle_.push_back(std::move(worker));
    }
    freed_.notify_one();
}

// Scans an open file on one worker, over the given ranges. Once a worker is borrowed, each way out
// gives it back exactly once: as good only after a complete, valid result, otherwise as broken,
// because a late answer could be read as the next scan's.
ScanResult ScanProcesses::Scan(int fd, std::span<const ByteRange> ranges, const std::atomic<bool>* stop,
                               const Log& log) {
    std::string error;
    std::optional<Worker> worker = Borrow(error);
    if (!worker) return {Verdict::kError, "no scanning process can be started: " + error, ""};
    std::atomic<bool>& stopWord = shared_->Stop(worker->slot);
    // The flag may still be set from an earlier, stopped scan in this slot, so it is cleared
    // before the request goes out; afterwards the worker could start and stop at once.
    stopWord.store(false);
    Packet request(kScan);
    request.U32(static_cast<std::uint32_t>(std::min(ranges.size(), kMaxRanges)));
    for (std::size_t i = 0; i < ranges.size() && i < kMaxRanges; ++i) request.U64(ranges[i].offset).U64(ranges[i].length);
    const int fds[] = {fd};
    if (!Send(worker->channel.Get(), request, fds)) {
        // The text is made first, because giving the worker back makes system calls that may
        // change errno.
        const std::string why = Why("the scanning process can't be reached");
        GiveBack(std::move(*worker), true);
        return {Verdict::kError, why, ""};
    }
    bool stopSent = false;
    std::chrono::steady_clock::time_point stoppedAt;
    std::string bytes;
    for (;;) {
        pollfd wait{worker->channel.Get(), POLLIN, 0};
        // With a stop flag the wait ends every 25 ms to look at it; without one there is nothing
        // to look at and the wait is unlimited.
        const int ready = ::poll(&wait, 1, stop ? kStopLookMs : -1);
        if (stop && stop->load(std::memory_order_relaxed) && !stopSent) {
            stopWord.store(true);
            stopSent = true;
            stoppedAt = std::chrono::steady_clock::now();
        }
        if (ready == 0 || (ready < 0 && errno == EINTR)) {
            // A worker that stops in time answers with a normal result and stays in use. Only one
            // still silent more than two seconds after the flag was set is killed.
            if (stopSent && std::chrono::steady_clock::now() - stoppedAt > kStopGrace) {
                GiveBack(std::move(*worker), true);
                return {Verdict::kStopped, "", ""};
            }
            continue;
        }
        // The death of a worker wakes the poll too, and Receive then returns 0. After a stop was
        // asked for, this counts as stopped and not as an error.
        if (ready < 0 || Receive(worker->channel.Get(), bytes) <= 0) {
            GiveBack(std::move(*worker), true);
            if (stopSent) return {Verdict::kStopped, "", ""};
            return {Verdict::kError, "the scanning process ended during the scan", ""};
        }
        Reader reader(bytes);
        if (reader.Type() == kLogLine) {
            const std::string line = reader.Text();
            if (reader.Ok() && log) log(line);
            continue;
        }
        ScanResult result;
        const std::uint32_t verdict = reader.U32();
        result.name = reader.Text();
        result.type = reader.Text();
        // The verdict's number is checked before the cast, so that no value beyond kError gets
        // into the enum.
        if (reader.Type() != kResult || !reader.Ok() || verdict > static_cast<std::uint32_t>(Verdict::kError)) {
            GiveBack(std::move(*worker), true);
            return {Verdict::kError, "the scanning process said what it should not", ""};
        }
        result.verdict = static_cast<Verdict>(verdict);
        GiveBack(std::move(*worker), false);
        return result;
    }
}

// ---- the engine process and its workers ----

namespace {

// What a worker's scan said besides its verdict; the worker is single-threaded.
struct ScanLines {
    // Lines beyond the 64th of one scan are dropped by the scan log in RunEngineProcess, so a
    // talkative file can't fill the worker's memory.
    static constexpr std::size_t kMost = 64;
    std::vector<std::string> lines;
};

// A worker's whole life: one request, one scan, its log lines, one result, and again until the
// server closes the socket. It leaves by _exit, which runs no exit handlers or destructors
// inherited from the engine process.
[[noreturn]] void ServeScans(int channel, const CompiledEngine& engine, std::atomic<bool>& stop, ScanLines& lines) {
    std::string bytes;
    for (;;) {
        std::vector<UniqueFd> fds;
        if (Receive(channel, bytes, &fds) <= 0) ::_exit(0);  // the server let go: the engine is never freed
        Reader reader(bytes);
        const std::uint32_t count = reader.U32();
        std::vector<ByteRange> ranges;
        for (std::uint32_t i = 0; i < count && i < kMaxRanges && reader.Ok(); ++i) {
            const std::uint64_t offset = reader.U64();
            ranges.push_back({offset, reader.U64()});
        }
        ScanResult result;
        lines.lines.clear();
        // A request must carry exactly one descriptor, the file to scan. A bad one is still
        // answered, as Scan is waiting for a result.
        if (reader.Type() != kScan || !reader.Ok() || fds.size() != 1) result = {Verdict::kError, "a bad request", ""};
        else result = engine.ScanRanges(fds[0].Get(), ranges, &stop);
        // The worker's descriptor closes before the result goes out, so it no longer holds the
        // file open when the server acts on the verdict.
        fds.clear();
        // The lines must go before the result: Scan stops reading at the result, and a line sent
        // later would be logged by the next scan on this worker.
        for (const std::string& line : lines.lines)
            if (!Send(channel, Packet(kLogLine).Text(line))) ::_exit(0);
        Packet reply(kResult);
        reply.U32(static_cast<std::uint32_t>(result.verdict)).Text(result.name).Text(result.type);
        if (!Send(channel, reply)) ::_exit(0);
    }
}

// Forks a worker for the slot and hands its socket and process descriptor to the server.
void MakeWorker(int control, std::uint32_t slot, const CompiledEngine& engine, ScanSharedMemory& shared,
                ScanLines& lines) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        Send(control, Packet(kFailed).Text(Why("socketpair")));
        return;
    }
    UniqueFd ours(pair[0]), theirs(pair[1]);
    // Taken before the fork so the child can compare: if the engine process died before prctl took
    // effect, no signal would come, and the changed parent tells the child to go.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        Send(control, Packet(kFailed).Text(Why("fork")));
        return;
    }
    if (pid == 0) {
        // A worker whose engine process is gone (killed) goes too.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(0);
        ::close(control);
        // The worker must not hold the server's end of its own socket, or it would not see the end
        // when the server closes it.
        ours.Reset();
        // The engine names what it unpacks from the C library's random numbers, whose state
        // the fork copied: each worker draws its own, or two would unpack into one name.
        unsigned seed = 0;
        // If the system gives no random bytes, the process number alone still makes the seeds of
        // living workers differ.
        if (::getentropy(&seed, sizeof seed) != 0) seed = static_cast<unsigned>(::getpid());
        std::srand(seed ^ static_cast<unsigned>(::getpid()));
        ServeScans(theirs.Get(), engine, shared.Stop(slot), lines);
    }
    // Only the worker may keep this end, so that its death ends the server's socket. The other end
    // closes here on return, which also keeps it out of workers forked later.
    theirs.Reset();
    const UniqueFd pidfd(PidfdOpen(pid));
    const int fds[] = {ours.Get(), pidfd.Get()};
    // Without a pidfd the server gets no socket either; ours closes on return, and the worker
    // finds its socket ended and exits.
    if (!pidfd.Valid()) Send(control, Packet(kFailed).Text(Why("pidfd_open")));
    else Send(control, Packet(kWorkerMade), fds);
}

}  // namespace

// The main function of the spawned process: it checks its two descriptors, compiles once, then
// forks a worker for each valid request until the server closes the socket. It returns 2 when
// started wrongly or given a bad first message, and 0 when the server is gone early or has been
// told that the compile failed.
int RunEngineProcess(int control, int sharedFd) {
    struct stat st {};
    int type = 0;
    socklen_t length = sizeof type;
    if (::fstat(control, &st) != 0 || !S_ISSOCK(st.st_mode) ||
        ::getsockopt(control, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_SEQPACKET) {
        std::fputs("qmserver: --engine-process is run by qmserver itself\n", stderr);
        return 2;
    }
    std::shared_ptr<ScanSharedMemory> shared;
    {
        const UniqueFd memory(sharedFd);  // the mapping is all this process keeps of it
        shared = ScanSharedMemory::Map(memory.Get());
    }
    if (!shared) {
        std::fputs("qmserver: --engine-process is run by qmserver itself\n", stderr);
        return 2;
    }
    ::fcntl(control, F_SETFD, FD_CLOEXEC);
    // The server ends these processes by letting go of them, in order; a signal to the
    // whole group (Ctrl-C, the service's stop) is the server's to act on.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(signal, SIG_IGN);
    ::signal(SIGCHLD, SIG_IGN);  // the workers leave no zombies
    std::string bytes;
    if (Receive(control, bytes) <= 0) return 0;
    Reader reader(bytes);
    CompileRequest request;
    const std::uint32_t sources = reader.U32();
    // The loop ends at the first text that is missing, so a wrong count can't make it run on.
    for (std::uint32_t i = 0; i < sources && reader.Ok(); ++i) request.sources.push_back(reader.Text());
    request.limits.maxFileSize = reader.U64();
    request.limits.maxScanSize = reader.U64();
    request.limits.maxRecursion = reader.U32();
    request.limits.maxFiles = reader.U32();
    request.scratchDirectory = reader.Text();
    if (reader.Type() != kCompile || !reader.Ok()) return 2;
    // Declared before the engine because the scan log keeps a reference to it. After a fork each
    // worker fills its own copy.
    ScanLines lines;
    const auto scanLog = [&lines](const std::string& line) {
        if (lines.lines.size() < ScanLines::kMost) lines.lines.push_back(line);
    };
    // Compile lines go to the server at once, as Compile is reading them; scan lines are gathered
    // instead and sent by ServeScans after the scan.
    const auto compileLog = [control](const std::string& line) { Send(control, Packet(kLogLine).Text(line)); };
    std::shared_ptr<ScratchGuard> scratch;
    if (!request.scratchDirectory.empty())
        scratch = MakeScratchGuard(request.scratchDirectory, request.limits, {}, &shared->ScratchActive());
    std::string error;
    const std::shared_ptr<CompiledEngine> engine = CompileInThisProcess(request, scratch, compileLog, scanLog, error);
    if (!engine) {
        Send(control, Packet(kFailed).Text(error));
        return 0;
    }
    Send(control, Packet(kCompiled).U32(engine->Signatures()).Text(engine->Generation()).Text(engine->Version()));
    for (;;) {
        if (Receive(control, bytes) <= 0) break;
        Reader want(bytes);
        const std::uint32_t slot = want.U32();
        // The range is checked here because Stop would wrap a larger number round onto another
        // worker's flag.
        if (want.Type() != kWorkerWanted || !want.Ok() || slot >= ScanSharedMemory::kSlots) {
            // Even a bad request is answered: the server waits for the reply with its control lock
            // held, and silence would block every other request for a worker.
            Send(control, Packet(kFailed).Text("a bad request"));
            continue;
        }
        MakeWorker(control, slot, *engine, *shared, lines);
    }
    // The server let go: the workers end at the end of their sockets; once they have, so
    // does this process, without freeing the engine (it would only cost the time).
    while (::wait(nullptr) > 0 || errno == EINTR) {
    }
    ::_exit(0);
}

}  // namespace qm::server
