#pragma once
// The scanning threads: made when the server starts, they serve every job. A job's walk
// hands them its files one task at a time through a bounded queue, so a walk never runs
// far ahead of the scans, and waits for its own tasks (a Batch) before it ends. A thread
// that can't be made is logged and tried again later; while none runs, the walk does
// its tasks itself.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qm::server {

class ScanThreads {
public:
    using Task = std::function<void()>;
    using Log = std::function<void(const std::string& line)>;
    // Makes a thread that runs the function; throws std::system_error when the system
    // has none to give (tests pass one that fails).
    using Starter = std::function<std::thread(std::function<void()>)>;

    static constexpr std::size_t kQueuedPerThread = 4;
    static constexpr std::chrono::milliseconds kRetryAfter{1000};

    // The tasks one walk (or one directory of it) handed over.
    class Batch {
    public:
        Batch() = default;
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;
        ~Batch() { Wait(); }
        // Returns when every task of the batch has ended.
        void Wait();

    private:
        friend class ScanThreads;
        void Add();
        void Done();
        std::mutex mutex_;
        std::condition_variable ended_;
        std::size_t pending_ = 0;
    };

    // count 0: one thread for each processor.
    ScanThreads(unsigned count, Log log, Starter starter = {});
    ~ScanThreads();  // runs what is queued, then ends the threads
    ScanThreads(const ScanThreads&) = delete;
    ScanThreads& operator=(const ScanThreads&) = delete;

    // Queues the task of a batch, waiting while the queue is full.
    void Run(Batch& batch, Task task);
    // From a task on a scanning thread: queues the task when there is room, else runs it
    // here (a scanning thread never waits for room that only its kind can make).
    void RunOrDo(Batch& batch, Task task);
    // Queues the task when a thread runs and the queue has room; false, and the task left
    // as it was, when not.
    bool TryRun(Batch& batch, Task& task);

    unsigned Started() const;

private:
    struct Queued {
        Batch* batch;
        Task task;
    };
    void StartMissing();  // with mutex_ held
    void Serve();
    void Execute(Batch& batch, Task task);

    const unsigned wanted_;
    const Log log_;
    const Starter starter_;
    mutable std::mutex mutex_;
    std::condition_variable queued_;
    std::condition_variable space_;
    std::deque<Queued> queue_;
    std::vector<std::thread> threads_;
    std::chrono::steady_clock::time_point nextStart_{};
    bool stopping_ = false;
};

}  // namespace qm::server
