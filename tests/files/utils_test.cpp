/*
 * Runs Startup on a test platform and checks what it leaves behind: the trace switch and counter,
 * the first argument and the random seed. The fixture's objects share one platform, so a test
 * changes the arguments or the clock and calls Startup again to see the effect. The generator is
 * also tested alone with a fixed seed.
 */
#include "files/utils.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/testing/testplatform.h"

namespace qm {
namespace {

struct UtilsFixture : ::testing::Test {
    TestPlatform t;
    StartupTrace trace{t.out};
    Random random;
    Utils utils{t.environment, t.clock, trace, random};
};

TEST_F(UtilsFixture, TheSingleTraceArgumentWritesTheFirstTraceLine) {
    t.environment.arguments = {"jjsuusekqx"};
    utils.Startup();
    EXPECT_TRUE(trace.TraceStartup);
    EXPECT_EQ(t.out.written, " 0  UTILS    - DONE.\n");
    EXPECT_EQ(trace.StartupCounter, 1);
    trace.Begin("IOFILE");
    trace.Done();
    // BeginRaw writes its text straight after the number, so the caller supplies the spacing and
    // dashes that Begin adds.
    trace.BeginRaw(" -SWITCHES - ");
    trace.Done();
    EXPECT_EQ(t.out.written, " 0  UTILS    - DONE.\n 1  IOFILE   - DONE.\n 2 -SWITCHES - DONE.\n");
}

TEST_F(UtilsFixture, TraceIsOffWithAnyOtherArgumentButTheCounterRuns) {
    // The argument must stand alone and match in full: a second argument, a missing letter or a
    // trailing space leaves the trace off.
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {}, {"JJSUUSEKQX", "/S"}, {"/S", "JJSUUSEKQX"}, {"JJSUUSEKQ"}, {"JJSUUSEKQX "}}) {
        t.environment.arguments = arguments;
        t.out.written.clear();
        utils.Startup();
        EXPECT_FALSE(trace.TraceStartup);
        EXPECT_EQ(t.out.written, "");
        // Still 1 on each pass, since Startup restarts the count.
        EXPECT_EQ(trace.StartupCounter, 1);
    }
}

TEST_F(UtilsFixture, KeepsTheFirstArgument) {
    t.environment.arguments = {"/PROGRAM", "/S"};
    utils.Startup();
    EXPECT_EQ(utils.FirstArgument.View(), "/PROGRAM");
    // An empty command line must clear the argument kept before.
    t.environment.arguments = {};
    utils.Startup();
    EXPECT_EQ(utils.FirstArgument.View(), "");
}

TEST_F(UtilsFixture, SeedsTheRandomNumbersFromTheTimeOfDay) {
    auto firstNumbers = [&] {
        // Startup reseeds the generator; without it the second call would continue the first
        // sequence.
        utils.Startup();
        std::vector<std::uint32_t> numbers;
        for (int i = 0; i < 8; ++i) numbers.push_back(random.Next(255));
        return numbers;
    };
    t.clock.SetNow(1997, 3, 1, 12, 0, 0);
    const auto atNoon = firstNumbers();
    t.clock.SetNow(1998, 7, 9, 12, 0, 0);  // another day, the same time of day
    EXPECT_EQ(firstNumbers(), atNoon);
    t.clock.Advance(10);
    EXPECT_NE(firstNumbers(), atNoon);
}

TEST(Random, AFixedSeedRepeatsAndStaysInRange) {
    Random a(42), b(42);
    std::set<std::uint32_t> seen;
    for (int i = 0; i < 5000; ++i) {
        const std::uint32_t n = a.Next(255);
        ASSERT_EQ(n, b.Next(255));
        ASSERT_LT(n, 255u);
        seen.insert(n);
    }
    EXPECT_EQ(seen.size(), 255u);  // every trailer byte 0..254 occurs
    EXPECT_EQ(a.Next(0), 0u);
    for (int i = 0; i < 1000; ++i) {
        // Next excludes its bound, so draws of 0 to 99 give pauses of 1 to 100.
        const std::uint32_t pause = 1 + a.Next(100);
        ASSERT_GE(pause, 1u);
        ASSERT_LE(pause, 100u);
    }
}

}  // namespace
}  // namespace qm
