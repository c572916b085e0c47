#include "platform/clock.h"

#include <gtest/gtest.h>

#include "platform/testing/virtualclock.h"

namespace qm {
namespace {

// A virtual clock whose sleeps wake a little after their deadline, as a busy machine's do.
class LateClock final : public Clock {
public:
    explicit LateClock(std::uint64_t lateUs) : lateUs_(lateUs) {}
    ClockReading Now() override { return {}; }
    std::uint64_t Milliseconds() override { return nowUs / 1000u; }
    std::uint64_t Microseconds() override { return nowUs; }
    void Sleep(std::uint32_t ms) override { nowUs += ms * 1000u + lateUs_; }
    void SleepUntil(std::uint64_t deadlineUs) override { nowUs = std::max(nowUs, deadlineUs) + lateUs_; }

    std::uint64_t nowUs = 5000;

private:
    std::uint64_t lateUs_;
};

TEST(ClockPause, LateWakeUpsAndTheDrawingBetweenStepsDoNotAddUp) {
    LateClock clock(700);
    const std::uint64_t start = clock.nowUs;
    for (int step = 0; step < 40; ++step) {
        clock.Pause(10);
        clock.nowUs += 300;  // a frame drawn between two steps
    }
    // 40 steps of 10 ms: the last one's lateness and drawing, not forty of them.
    EXPECT_LE(clock.nowUs - start, 400000u + 700 + 300);
    EXPECT_GE(clock.nowUs - start, 400000u);
}

TEST(ClockPause, APauseLongAfterThePreviousOneIsWhole) {
    VirtualClock clock;
    clock.Pause(10);
    clock.Advance(500);  // the user took their time
    const std::uint64_t before = clock.Elapsed();
    clock.Pause(10);
    EXPECT_EQ(clock.Elapsed() - before, 10u);
    // Work longer than the pause itself ends the run of steps: the next one is whole.
    clock.Advance(25);
    clock.Pause(10);
    EXPECT_EQ(clock.Elapsed() - before, 45u);
    // Work shorter than a step is taken out of the next step.
    clock.Advance(4);
    clock.Pause(10);
    EXPECT_EQ(clock.Elapsed() - before, 55u);
}

}  // namespace
}  // namespace qm
