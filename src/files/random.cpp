#include "files/random.h"

namespace qm {

void Random::SeedFromTimeOfDay(Clock& clock) {
    const ClockReading now = clock.Now();
    Seed(((static_cast<std::uint64_t>(now.hour) * 60 + now.minute) * 60 + now.second) * 100 + now.hundredths);
}

std::uint32_t Random::Next(std::uint32_t n) {
    // A 64-bit counter stepped by an odd constant and mixed: every seed, 0 included, gives
    // a long, even sequence.
    state_ += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    // The high 32 bits scaled to 0..n-1 without the bias of a remainder.
    return static_cast<std::uint32_t>(((z >> 32) * n) >> 32);
}

}  // namespace qm
