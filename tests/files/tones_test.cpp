/*
 * Plays the tones on a recording speaker under the test platform's clock and compares the (time,
 * frequency) events. Each test has its own platform, so times count from 0. The beep and both full
 * sweeps end with 0 Hz, but SoundSweep alone leaves its last tone on.
 */
#include "files/tones.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "platform/testing/testplatform.h"

namespace qm {
namespace {

// (milliseconds, hertz) of every speaker event; 0 Hz is off.
using Event = std::pair<std::uint64_t, std::uint16_t>;
std::vector<Event> Played(const RecordingSpeaker& speaker) {
    std::vector<Event> events;
    for (const auto& e : speaker.events) events.emplace_back(e.atMs, e.hertz);
    return events;
}

TEST(Tones, BeepClicksThenSounds840HertzFor250Milliseconds) {
    TestPlatform t;
    Tones(t.speaker, t.clock).Beep();
    EXPECT_EQ(Played(t.speaker), (std::vector<Event>{{0, 25000}, {0, 0}, {0, 840}, {250, 0}}));
}

// Each step multiplies the pitch by 0.9 (13500 to 12150). The first pitch below 700 Hz is still
// sounded, and the speaker goes off in the same millisecond.
TEST(Tones, FallingSweepTakes30StepsOfOneMillisecond) {
    TestPlatform t;
    Tones(t.speaker, t.clock).FallingSweep();
    const auto e = Played(t.speaker);
    ASSERT_EQ(e.size(), 31u);
    EXPECT_EQ(e[0], (Event{1, 13500}));
    EXPECT_EQ(e[1], (Event{2, 12150}));
    EXPECT_EQ(e[29].first, 30u);
    EXPECT_LT(e[29].second, 700);
    EXPECT_GT(e[28].second, 700);
    EXPECT_EQ(e[30], (Event{30, 0}));
}

TEST(Tones, RisingSweepTakes33Steps) {
    TestPlatform t;
    Tones(t.speaker, t.clock).RisingSweep();
    const auto e = Played(t.speaker);
    ASSERT_EQ(e.size(), 34u);
    EXPECT_EQ(e[0], (Event{1, 770}));
    EXPECT_EQ(e[1], (Event{2, 847}));
    EXPECT_GT(e[32].second, 15000);
    EXPECT_LT(e[31].second, 15000);
    EXPECT_EQ(e[33], (Event{33, 0}));
}

TEST(Tones, SoundSweepLeavesTheSpeakerSounding) {
    TestPlatform t;
    Tones(t.speaker, t.clock).SoundSweep(1000, 1200, 1.1);
    EXPECT_EQ(Played(t.speaker), (std::vector<Event>{{1, 1100}, {2, 1210}}));
}

TEST(Tones, ASweepThatCannotPassItsEndStops) {
    TestPlatform t;
    Tones tones(t.speaker, t.clock);
    // A factor of 1.0 or a start of 0 can't move the pitch, so each sweep ends after one step.
    tones.SoundSweep(1000, 2000, 1.0);
    tones.SoundSweep(0, 2000, 1.5);
    EXPECT_EQ(Played(t.speaker), (std::vector<Event>{{1, 1000}, {2, 0}}));
    // 60000 x 2.0 is 120000, held at 65535.
    tones.SoundSweep(60000, 65535, 2.0);  // passes the top of the range
    EXPECT_EQ(Played(t.speaker).back(), (Event{3, 65535}));
}

}  // namespace
}  // namespace qm
