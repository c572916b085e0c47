/*
 * Gives the calendar time from CLOCK_REALTIME, while the counters and sleeps use CLOCK_MONOTONIC,
 * so setting the system date moves no deadline. Sleep turns a length into a deadline on that clock
 * for SleepUntil, and Paused measures from a start reading that must come from Microseconds. The
 * pause log, when there is one, stays open from construction to destruction.
 */
#include "platform/realclock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace qm {

namespace {
constexpr unsigned long kTimerSlackNs = 10000;  // a pause ends within 10 us of its deadline
}

RealClock::RealClock() {
    ::prctl(PR_SET_TIMERSLACK, kTimerSlackNs, 0, 0, 0);
    if (const char* path = std::getenv("QM_PAUSE_LOG"); path && *path)
        pauseLog_ = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

RealClock::~RealClock() {
    if (pauseLog_ >= 0) ::close(pauseLog_);
}

ClockReading RealClock::Now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    ClockReading r;
    r.year = static_cast<std::uint16_t>(local.tm_year + 1900);
    r.month = static_cast<std::uint16_t>(local.tm_mon + 1);
    r.day = static_cast<std::uint16_t>(local.tm_mday);
    r.hour = static_cast<std::uint16_t>(local.tm_hour);
    r.minute = static_cast<std::uint16_t>(local.tm_min);
    // A leap second can make tm_sec 60; it is given as 59.
    r.second = static_cast<std::uint16_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
    r.hundredths = static_cast<std::uint16_t>(ts.tv_nsec / 10000000);
    return r;
}

std::uint64_t RealClock::Milliseconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

std::uint64_t RealClock::Microseconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

void RealClock::Sleep(std::uint32_t ms) { SleepUntil(Microseconds() + std::uint64_t{ms} * 1000u); }

void RealClock::SleepUntil(std::uint64_t deadlineUs) {
    // A deadline of 1234567 us becomes 1 s and 234567000 ns, so the nanoseconds stay below one
    // full second as the call demands.
    const timespec at{static_cast<time_t>(deadlineUs / 1000000u), static_cast<long>(deadlineUs % 1000000u) * 1000L};
    // The deadline is absolute, so after a signal the same value is waited for again and the pause
    // grows no longer. The error comes back as the result, not in errno.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

void RealClock::Paused(std::uint32_t ms, std::uint64_t startUs) {
    if (pauseLog_ < 0) return;
    char line[64];
    const int n = std::snprintf(line, sizeof line, "pause %u %llu\n", ms,
                                static_cast<unsigned long long>(Microseconds() - startUs));
    if (n > 0 && ::write(pauseLog_, line, static_cast<std::size_t>(n)) < 0) {
        // The log is for measurements; a failed line changes nothing for the user.
    }
}

}  // namespace qm
