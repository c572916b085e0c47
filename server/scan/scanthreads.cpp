/*
 * Runs tasks on a set of threads fed by one bounded queue, and on the calling thread when none
 * could be started. Run, RunOrDo and TryRun count a task into its Batch before a thread can take
 * it; Serve takes it off the queue, and Execute runs it and counts it out, which lets Batch::Wait
 * return. mutex_ guards the queue, the threads and the stop flag, and is let go while a task runs.
 * Where both locks are held, mutex_ is taken first and the batch's second.
 */
#include "server/scan/scanthreads.h"

#include <algorithm>
#include <exception>

namespace qm::server {

void ScanThreads::Batch::Add() {
    std::lock_guard lock(mutex_);
    ++pending_;
}

void ScanThreads::Batch::Done() {
    std::lock_guard lock(mutex_);
    // Notified with the lock held: a waiter can only return once the lock is free, and may then
    // destroy the batch, so a later notify could reach a dead condition variable.
    if (--pending_ == 0) ended_.notify_all();
}

void ScanThreads::Batch::Wait() {
    std::unique_lock lock(mutex_);
    ended_.wait(lock, [this] { return pending_ == 0; });
}

ScanThreads::ScanThreads(unsigned count, Log log, Starter starter)
    : wanted_(count != 0 ? count : std::max(1u, std::thread::hardware_concurrency())),
      log_(std::move(log)),
      starter_(starter ? std::move(starter) : [](std::function<void()> serve) { return std::thread(std::move(serve)); }) {
    std::lock_guard lock(mutex_);
    StartMissing();
}

ScanThreads::~ScanThreads() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    queued_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

unsigned ScanThreads::Started() const {
    std::lock_guard lock(mutex_);
    return static_cast<unsigned>(threads_.size());
}

void ScanThreads::StartMissing() {
    while (threads_.size() < wanted_) {
        try {
            // A new thread blocks at the top of Serve until the caller lets go of mutex_.
            threads_.push_back(starter_([this] { Serve(); }));
        } catch (const std::exception& e) {
            nextStart_ = std::chrono::steady_clock::now() + kRetryAfter;
            if (log_) {
                log_("scanning thread " + std::to_string(threads_.size() + 1) + " of " + std::to_string(wanted_) +
                     " can't be started (" + e.what() + "); tried again in a second");
            }
            return;
        }
    }
}

void ScanThreads::Run(Batch& batch, Task task) {
    std::unique_lock lock(mutex_);
    if (threads_.size() < wanted_ && std::chrono::steady_clock::now() >= nextStart_) StartMissing();
    if (threads_.empty()) {
        lock.unlock();
        batch.Add();
        Execute(batch, std::move(task));
        return;
    }
    // With 2 threads the caller waits while 8 tasks are queued; Serve signals space_ for each one
    // it takes.
    space_.wait(lock, [this] { return queue_.size() < kQueuedPerThread * threads_.size(); });
    batch.Add();
    queue_.push_back({&batch, std::move(task)});
    queued_.notify_one();
}

void ScanThreads::RunOrDo(Batch& batch, Task task) {
    std::unique_lock lock(mutex_);
    batch.Add();
    if (threads_.empty() || queue_.size() >= kQueuedPerThread * threads_.size()) {
        lock.unlock();
        Execute(batch, std::move(task));
        return;
    }
    queue_.push_back({&batch, std::move(task)});
    queued_.notify_one();
}

bool ScanThreads::TryRun(Batch& batch, Task& task) {
    std::lock_guard lock(mutex_);
    if (threads_.empty() || queue_.size() >= kQueuedPerThread * threads_.size()) return false;
    batch.Add();
    queue_.push_back({&batch, std::move(task)});
    queued_.notify_one();
    return true;
}

void ScanThreads::Serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
        queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        // The queue can be empty here only when stopping_ is set, so tasks still queued at the end
        // are run first.
        if (queue_.empty()) return;
        Queued next = std::move(queue_.front());
        queue_.pop_front();
        space_.notify_one();
        lock.unlock();
        Execute(*next.batch, std::move(next.task));
        lock.lock();
    }
}

void ScanThreads::Execute(Batch& batch, Task task) {
    try {
        task();
    } catch (const std::exception& e) {
        if (log_) log_(std::string("a scanning task failed: ") + e.what());
    }
    task = nullptr;  // what it holds (a directory, say) is let go before the walk goes on
    batch.Done();
}

}  // namespace qm::server
