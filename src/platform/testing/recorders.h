/*
 * Stands in for output devices and the allocator by keeping what the program did in public fields,
 * which a test reads afterwards. Nothing is sounded or shown. The speaker stamps its events with
 * the shared virtual clock, and the allocator only counts requests and answers yes or no.
 */
#pragma once
// Recording stand-ins: speaker, console output, display, and an allocator that fails.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/allocator.h"
#include "platform/consoleout.h"
#include "platform/speaker.h"
#include "platform/textpage.h"
#include "platform/testing/virtualclock.h"

namespace qm {

class RecordingSpeaker final : public Speaker {
public:
    explicit RecordingSpeaker(VirtualClock& clock) : clock_(clock) {}
    struct Event {
        std::uint64_t atMs;
        std::uint16_t hertz;  // 0 = off
    };
    void Tone(std::uint16_t hertz) override { events.push_back({clock_.Milliseconds(), hertz}); }
    void Off() override { events.push_back({clock_.Milliseconds(), 0}); }
    std::vector<Event> events;

private:
    // Held by reference: the clock must outlive the speaker.
    VirtualClock& clock_;
};

class RecordingConsoleOutput final : public ConsoleOutput {
public:
    void Write(std::string_view text) override { written.append(text); }
    // Goes in line with the text, so a test sees between which writes the clear came.
    void ClearScreen() override { written.append("<clear>"); }
    std::string written;
};

class RecordingDisplay final : public Display {
public:
    void Present(const TextPage&) override { ++presents; }
    int presents = 0;
};

// Fails the Nth request (1-based) and, when failAfter is set, every request after it.
class FailingAllocator final : public Allocator {
public:
    bool Grant(std::size_t) override {
        ++requests;
        if (failAt == 0) return true;
        if (requests == failAt) return false;
        // FailAt(3) refuses request 3 and grants 4; with failAfter, 4 is refused too.
        return !(failAfter && requests > failAt);
    }
    void FailAt(int n, bool andAfter = false) {
        failAt = n;
        failAfter = andAfter;
        // n counts from this call: FailAt(1) refuses the next request.
        requests = 0;
    }
    int requests = 0;
    int failAt = 0;
    bool failAfter = false;
};

}  // namespace qm
