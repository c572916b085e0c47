#pragma once
// A clock for tests: no real time passes; sleeps and waits advance it.
#include <cstdint>

#include "platform/clock.h"

namespace qm {

class VirtualClock final : public Clock {
public:
    VirtualClock();
    ClockReading Now() override;
    std::uint64_t Milliseconds() override { return elapsedMs_; }
    void Sleep(std::uint32_t ms) override { elapsedMs_ += ms; }
    void SleepUntil(std::uint64_t deadlineUs) override {
        const std::uint64_t deadlineMs = (deadlineUs + 999u) / 1000u;
        if (deadlineMs > elapsedMs_) elapsedMs_ = deadlineMs;
    }
    void RealTimeWaited(std::uint64_t ms) override { elapsedMs_ += ms; }

    // Sets the date and time shown from now on; the monotonic count runs on.
    void SetNow(std::uint16_t year, std::uint16_t month, std::uint16_t day, std::uint16_t hour = 0,
                std::uint16_t minute = 0, std::uint16_t second = 0);
    void Advance(std::uint64_t ms) { elapsedMs_ += ms; }
    // Total virtual milliseconds slept or waited so far.
    std::uint64_t Elapsed() const { return elapsedMs_; }

private:
    std::int64_t baseSeconds_ = 0;  // seconds since 1970-01-01 at elapsed 0
    std::uint64_t baseElapsedMs_ = 0;
    std::uint64_t elapsedMs_ = 0;
};

}  // namespace qm
