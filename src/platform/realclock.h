#pragma once
#include "platform/clock.h"

namespace qm {

// The host's local time, a monotonic clock, and real sleeps. Sleeps end at absolute
// deadlines with a small timer slack. With QM_PAUSE_LOG naming a file, every pause
// adds a line to it: "pause NOMINAL_MS TAKEN_US" (what the start-up figure is made of).
class RealClock final : public Clock {
public:
    RealClock();
    ~RealClock() override;
    RealClock(const RealClock&) = delete;
    RealClock& operator=(const RealClock&) = delete;

    ClockReading Now() override;
    std::uint64_t Milliseconds() override;
    std::uint64_t Microseconds() override;
    void Sleep(std::uint32_t ms) override;
    void SleepUntil(std::uint64_t deadlineUs) override;
    void Paused(std::uint32_t ms, std::uint64_t startUs) override;

private:
    int pauseLog_ = -1;
};

}  // namespace qm
