// The marking of lines and runs: every way this processor can run gives what a byte at a
// time gives, wherever the line feeds and runs fall against the 64-byte words.
#include "files/bytemarks.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace qm {
namespace {

struct Marks {
    std::vector<std::uint32_t> lineStarts;
    std::vector<std::uint64_t> runs;
};

// A byte at a time; runs are marked through the whole last word, as the markers do.
Marks MarksOf(const std::string& data, std::size_t bytes, std::uint32_t at) {
    Marks m;
    m.runs.assign((bytes + 63) / 64, 0);
    for (std::size_t i = 0; i < bytes; ++i)
        if (data[i] == '\n') m.lineStarts.push_back(static_cast<std::uint32_t>(at + i + 1));
    for (std::size_t i = 0; i < 64 * m.runs.size(); ++i)
        if (data[i] == data[i + 1] && data[i] == data[i + 2] && data[i] == data[i + 3]) m.runs[i / 64] |= std::uint64_t{1} << (i % 64);
    return m;
}

TEST(MarkLines, EveryWayGivesTheLineStartsAndRunsOfAByteAtATime) {
    std::mt19937 random(7);
    // Few different bytes, so runs and line feeds are frequent; short lines, so that a
    // word holds many line feeds, and stretches of lines without one.
    const std::string alphabets[] = {"ab\n", "a\n", "\n", "abcdefgh", "-\r\n       x"};
    for (const LineMarker& marker : LineMarkers()) {
        for (int round = 0; round < 400; ++round) {
            const std::string& letters = alphabets[static_cast<std::size_t>(round) % std::size(alphabets)];
            const std::size_t bytes = random() % 700;
            std::string data(bytes + 64 + 3, 'z');
            for (std::size_t i = 0; i < data.size(); ++i) data[i] = letters[random() % letters.size()];
            const auto at = static_cast<std::uint32_t>(random() % 100000);
            const Marks want = MarksOf(data, bytes, at);

            std::vector<std::uint32_t> lineStarts(bytes + 3);
            std::vector<std::uint64_t> runs(want.runs.size());
            const std::size_t count = marker.mark(reinterpret_cast<const std::uint8_t*>(data.data()), bytes, at,
                                                  lineStarts.data(), runs.data());
            lineStarts.resize(count);
            ASSERT_EQ(lineStarts, want.lineStarts) << marker.name << ", round " << round;
            ASSERT_EQ(runs, want.runs) << marker.name << ", round " << round;
        }
    }
}

}  // namespace
}  // namespace qm
