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
    // Monotonic microseconds, on the same count as Milliseconds.
    virtual std::uint64_t Microseconds() { return Milliseconds() * 1000u; }
    // Sleeps; the virtual clock of the tests only advances.
    virtual void Sleep(std::uint32_t ms) = 0;
    // Sleeps until Microseconds reaches the deadline.
    virtual void SleepUntil(std::uint64_t deadlineUs) {
        const std::uint64_t now = Microseconds();
        if (deadlineUs > now) Sleep(static_cast<std::uint32_t>((deadlineUs - now + 999u) / 1000u));
    }
    // A pause that the program's own timing defines (a step of a window's animation, a
    // tone). It ends at a deadline: one pause after the previous pause's deadline when
    // that was less than a pause ago, so that waking late and drawing between the steps
    // of an animation do not add up; one pause from now otherwise.
    void Pause(std::uint32_t ms) {
        const std::uint64_t now = Microseconds(), length = std::uint64_t{ms} * 1000u;
        const bool followsOn = pauseDeadlineUs_ != 0 && now <= pauseDeadlineUs_ + length;
        pauseDeadlineUs_ = (followsOn ? pauseDeadlineUs_ : now) + length;
        SleepUntil(pauseDeadlineUs_);
        Paused(ms, now);
    }
    // A wait on a real peer (a socket) took this long in real time. The real clock has
    // moved by itself; the virtual clock of the tests moves by the same amount.
    virtual void RealTimeWaited(std::uint64_t ms) { (void)ms; }
    // A pause of the nominal length has ended; it began at `startUs`.
    virtual void Paused(std::uint32_t ms, std::uint64_t startUs) {
        (void)ms;
        (void)startUs;
    }

    // The BIOS timer ticks 1193182 / 65536 (about 18.2) times a second.
    std::uint32_t Ticks() { return static_cast<std::uint32_t>(Milliseconds() * 1193182ULL / 65536000ULL); }
    // Milliseconds from now until the tick count reaches the given value.
    std::uint64_t MillisecondsUntilTick(std::uint64_t tick) {
        std::uint64_t at = (tick * 65536000ULL + 1193181ULL) / 1193182ULL;
        std::uint64_t now = Milliseconds();
        return at > now ? at - now : 0;
    }

private:
    std::uint64_t pauseDeadlineUs_ = 0;  // 0 before the first pause
};

}  // namespace qm
