/*
 * Checks how ScanThreads takes tasks from a walk: a full queue holds the walk back, and a thread
 * that can't be started is tried again later. The first test uses Gate to keep tasks blocked while
 * it counts what was handed over. The second passes in its own thread starter, which fails once.
 * Both wait for the batch before reading what the tasks wrote.
 */
#include "server/scan/scanthreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>

namespace qm::server {
namespace {

// Tasks wait here until the test opens it.
class Gate {
public:
    void Pass() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        // The same condition also signals new arrivals, so a wake-up alone doesn't mean that the
        // gate is open. Once open it stays open, and later tasks pass straight through.
        changed_.wait(lock, [this] { return open_; });
    }
    void WaitForWaiting(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return waiting_ >= count; });
    }
    void Open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    bool open_ = false;
};

TEST(ScanThreads, AWalkWaitsWhileTheQueueIsFull) {
    ScanThreads threads(2, nullptr);
    ASSERT_EQ(threads.Started(), 2u);
    Gate gate;
    std::atomic<int> handed{0}, ran{0};
    // Two tasks held by the threads plus a full queue for two threads.
    const int capacity = 2 + 2 * static_cast<int>(ScanThreads::kQueuedPerThread);
    ScanThreads::Batch batch;
    std::thread walk([&] {
        for (int i = 0; i < capacity + 1; ++i) {
            threads.Run(batch, [&] {
                gate.Pass();
                ++ran;
            });
            ++handed;
        }
    });
    gate.WaitForWaiting(2);
    // Gives the walk time to fill the queue and to try one task too many.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(handed.load(), capacity);  // two running, the queue full, the next one held back
    gate.Open();
    walk.join();
    batch.Wait();
    EXPECT_EQ(ran.load(), capacity + 1);
}

TEST(ScanThreads, AThreadThatCanNotBeStartedIsLoggedAndTriedAgain) {
    std::vector<std::string> log;
    int refusals = 1;
    ScanThreads threads(
        2, [&](const std::string& line) { log.push_back(line); },
        [&](std::function<void()> serve) {
            if (refusals > 0) {
                --refusals;
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            }
            return std::thread(std::move(serve));
        });
    // The starter refuses just once, so 0 shows that thread 2 wasn't tried after thread 1 failed.
    EXPECT_EQ(threads.Started(), 0u);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind("scanning thread 1 of 2 can't be started (", 0), 0u) << log[0];

    // Meanwhile the walk does the work itself.
    std::thread::id ranOn;
    {
        ScanThreads::Batch batch;
        threads.Run(batch, [&] { ranOn = std::this_thread::get_id(); });
        batch.Wait();
    }
    EXPECT_EQ(ranOn, std::this_thread::get_id());

    // Before kRetryAfter has passed, a new task need not cause another attempt.
    std::this_thread::sleep_for(ScanThreads::kRetryAfter + std::chrono::milliseconds(50));
    {
        ScanThreads::Batch batch;
        threads.Run(batch, [&] { ranOn = std::this_thread::get_id(); });
        batch.Wait();
    }
    EXPECT_EQ(threads.Started(), 2u);
    EXPECT_NE(ranOn, std::this_thread::get_id());
    EXPECT_EQ(log.size(), 1u);
}

}  // namespace
}  // namespace qm::server
