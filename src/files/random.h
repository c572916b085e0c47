#pragma once
// The program's random numbers: the job list file's trailer byte, the pauses between the
// quiet retries of a network file. Seeded from the time of day at start-up; a test sets
// its own seed and gets the same numbers every run.
#include <cstdint>

#include "platform/clock.h"

namespace qm {

class Random {
public:
    explicit Random(std::uint64_t seed = 0) { Seed(seed); }

    void Seed(std::uint64_t seed) { state_ = seed; }
    // Hours, minutes, seconds and hundredths of the clock's time of day.
    void SeedFromTimeOfDay(Clock& clock);

    // A number 0..n-1; 0 when n is 0.
    std::uint32_t Next(std::uint32_t n);

private:
    std::uint64_t state_ = 0;
};

}  // namespace qm
