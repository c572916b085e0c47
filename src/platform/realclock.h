#pragma once
#include "platform/clock.h"

namespace qm {

// The host's local time, a monotonic clock, and real sleeps.
class RealClock final : public Clock {
public:
    ClockReading Now() override;
    std::uint64_t Milliseconds() override;
    void Sleep(std::uint32_t ms) override;
};

}  // namespace qm
