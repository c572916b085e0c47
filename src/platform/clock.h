#pragma once
// The machine's clock: the DOS date and time, the BIOS tick count and pauses.
#include <cstdint>

namespace qm {

// The local date and time as DOS reports it.
struct ClockReading {
    std::uint16_t year = 1980, month = 1, day = 1;
    std::uint16_t hour = 0, minute = 0, second = 0, hundredths = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual ClockReading Now() = 0;
    // Monotonic milliseconds since an arbitrary start.
    virtual std::uint64_t Milliseconds() = 0;
    // Sleeps; the virtual clock of the tests only advances.
    virtual void Sleep(std::uint32_t ms) = 0;
    // A wait on a real peer (a socket) took this long in real time. The real clock has
    // moved by itself; the virtual clock of the tests moves by the same amount.
    virtual void RealTimeWaited(std::uint64_t ms) { (void)ms; }

    // The BIOS timer ticks 1193182 / 65536 (about 18.2) times a second.
    std::uint32_t Ticks() { return static_cast<std::uint32_t>(Milliseconds() * 1193182ULL / 65536000ULL); }
    // Milliseconds from now until the tick count reaches the given value.
    std::uint64_t MillisecondsUntilTick(std::uint64_t tick) {
        std::uint64_t at = (tick * 65536000ULL + 1193181ULL) / 1193182ULL;
        std::uint64_t now = Milliseconds();
        return at > now ? at - now : 0;
    }
};

}  // namespace qm
