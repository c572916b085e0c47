// What the terminal is sent when the bar of a 13-row list window moves by one row,
// beside a full repaint of the same screen (the baseline), in the same run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "platform/pagepainter.h"
#include "platform/textpage.h"

namespace {

// A job list screen: title bar, a framed list window of 13 rows with the bar on
// `barRow` (0..12), and the hot-key bar.
qm::TextPage JobListScreen(int barRow) {
    qm::TextPage page;
    page.Clear(0x1F);
    for (int c = 1; c <= 80; ++c) page.Set(c, 1, ' ', 0x3F);
    const std::string title = "QUILLMAR NLM Job Console 7.01";
    for (std::size_t i = 0; i < title.size(); ++i) page.SetChar(26 + static_cast<int>(i), 1, static_cast<std::uint8_t>(title[i]));
    const int top = 5, left = 6, right = 75;
    for (int r = top; r <= top + 14; ++r) {
        for (int c = left; c <= right; ++c) {
            bool edge = r == top || r == top + 14 || c == left || c == right;
            std::uint8_t ch = ' ';
            if (r == top || r == top + 14) ch = 0xCD;
            if (c == left || c == right) ch = 0xBA;
            if (r == top && c == left) ch = 0xC9;
            if (r == top && c == right) ch = 0xBB;
            if (r == top + 14 && c == left) ch = 0xC8;
            if (r == top + 14 && c == right) ch = 0xBC;
            page.Set(c, r, ch, edge ? 0x5B : 0x5E);
        }
    }
    for (int row = 0; row < 13; ++row) {
        std::string text = "Weekly scan of volume SYS " + std::to_string(row + 1) + "   Every Monday at 22:00";
        std::uint8_t attr = row == barRow ? 0x3F : 0x5E;
        for (int c = left + 1; c < right; ++c) {
            std::size_t i = static_cast<std::size_t>(c - left - 2);
            std::uint8_t ch = c > left + 1 && i < text.size() ? static_cast<std::uint8_t>(text[i]) : ' ';
            page.Set(c, top + 1 + row, ch, attr);
        }
    }
    const std::string keys = " F1 Help  F2 Log  F3 Submit  F4 Server  F5 Result  F6 Deactivate  Esc Exit";
    for (int c = 1; c <= 80; ++c) {
        std::size_t i = static_cast<std::size_t>(c - 1);
        page.Set(c, 25, i < keys.size() ? static_cast<std::uint8_t>(keys[i]) : ' ', 0x1F);
    }
    page.cursorColumn = 81;
    return page;
}

void FullRepaint(benchmark::State& state) {
    const qm::TextPage page = JobListScreen(2);
    qm::PagePainter painter;
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        painter.Invalidate();
        std::string out = painter.Paint(page);
        bytes += out.size();
        benchmark::DoNotOptimize(out);
    }
    state.counters["terminal_bytes"] = benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(state.iterations()));
}
BENCHMARK(FullRepaint);

void BarMovesOneRow(benchmark::State& state) {
    const qm::TextPage pages[2] = {JobListScreen(2), JobListScreen(3)};
    qm::PagePainter painter;
    painter.Paint(pages[0]);
    std::uint64_t bytes = 0;
    int next = 1;
    for (auto _ : state) {
        std::string out = painter.Paint(pages[next]);
        bytes += out.size();
        next ^= 1;
        benchmark::DoNotOptimize(out);
    }
    state.counters["terminal_bytes"] = benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(state.iterations()));
}
BENCHMARK(BarMovesOneRow);

}  // namespace

BENCHMARK_MAIN();
