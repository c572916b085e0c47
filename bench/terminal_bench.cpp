// What the terminal is sent when the bar of a 13-row list window moves by one row, and
// when the log viewer moves by one line, beside a full repaint of the same screen (the
// baseline), in the same run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "platform/pagepainter.h"
#include "platform/textpage.h"
#include "console/background.h"
#include "support/toolkitfixture.h"

namespace {

// The console's background and title bar with the main window open over them.
void OpenMainWindow(qm::Toolkit& tk, int left, int top, int right, int bottom, const char* title) {
    tk.Start();
    qm::Background background(tk.toolkit);
    background.SetTitle(false);
    background.ShowBackground();
    background.ShowTitleBar();
    auto& win = tk.windows.MainWindow;
    tk.windows.SetWindowRect(left, top, right, bottom, win);
    tk.windows.OpenWindow(win);
    tk.windows.SetWindowTitle(title, win);
}

// The job list screen as the console's own toolkit draws it: the shaded background, the
// title bar, the job list window (columns 3-78, rows 6-22) with its header and 13 job
// rows, the bar on `barRow` (0..12), and the hot-key bar.
qm::TextPage JobListScreen(int barRow) {
    qm::Toolkit tk;
    OpenMainWindow(tk, 3, 6, 78, 22, " FS1 ");
    const std::uint8_t value = tk.colors.Attr(qm::color::ValueFg, qm::color::MainTextBg);
    const std::uint8_t bar = qm::MakeAttr(tk.colors.Color(qm::color::MainTextBg), tk.colors.Color(qm::color::ValueFg));
    tk.windows.WriteAt(1, 1, " Job Description             Scheduled Time                        Submit   ", value);
    for (int row = 0; row < 13; ++row) {
        std::string text = " Weekly scan " + std::to_string(row + 1);
        text.resize(29, ' ');
        text += "Weekly on Monday at 02:30";
        text.resize(70, ' ');
        text += row % 3 == 0 ? "\xFB   " : "    ";
        tk.windows.WriteAt(1, 3 + row, text, row == barRow ? bar : value);
    }
    tk.hotKeys.ShowHotKeys("\x01" "1\x02" "Help \x01" "2\x02" "Log \x01" "3\x02" "Submit \x01" "5\x02" "Show "
                           "\x01" "6\x02" "Deactive \x01" "Ins\x02" "Add \x01" "Del\x02" "Delete \x01" "Enter\x02"
                           "Modify \x01" "Esc\x02" "Exit ");
    qm::TextPage page = tk.t.page;
    page.cursorColumn = 81;
    return page;
}

// The log viewer as the console draws it: the window over the screen's rows 5-22 with 16
// lines of a log from `topLine` on and its scroll bar.
qm::TextPage LogViewerScreen(int topLine) {
    qm::Toolkit tk;
    OpenMainWindow(tk, 1, 5, 80, 22, " QM000001.LOG ");
    const std::uint8_t text = tk.colors.Attr(qm::color::ValueFg, qm::color::MainTextBg);
    for (int row = 0; row < 16; ++row) {
        int line = topLine + row;
        std::string shown = "Scanned F:\\APPS\\PROGRAM" + std::to_string(line) + ".EXE";
        shown.resize(static_cast<std::size_t>(30 + (line * 37) % 45), line % 2 ? '.' : ' ');
        shown += " OK";
        shown.resize(78, ' ');
        tk.windows.WriteAt(1, 1 + row, shown, text);
    }
    tk.windows.DrawScrollBar(16, 400, topLine, tk.windows.MainWindow);
    qm::TextPage page = tk.t.page;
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

// Paints the two pages in turn, after the first once; gives the bytes a paint sent.
double BytesOfEachChange(benchmark::State& state, const qm::TextPage (&pages)[2]) {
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
    return static_cast<double>(bytes) / static_cast<double>(state.iterations());
}

void BarMovesOneRow(benchmark::State& state) {
    const qm::TextPage pages[2] = {JobListScreen(2), JobListScreen(3)};
    state.counters["terminal_bytes"] = BytesOfEachChange(state, pages);
}
BENCHMARK(BarMovesOneRow);

// The figure itself: a one-row bar move as a share of a full repaint (goal: under 5%).
void BarMoveShareOfFullRepaint(benchmark::State& state) {
    const qm::TextPage pages[2] = {JobListScreen(2), JobListScreen(3)};
    double share = 0;
    for (auto _ : state) {
        qm::PagePainter full;
        double fullBytes = static_cast<double>(full.Paint(pages[0]).size());
        double moveBytes = static_cast<double>(full.Paint(pages[1]).size());
        share = 100.0 * moveBytes / fullBytes;
        benchmark::DoNotOptimize(share);
    }
    state.counters["percent_of_full_repaint"] = share;
    state.counters["goal_percent"] = 5;
}
BENCHMARK(BarMoveShareOfFullRepaint);

// Down then Up in the log viewer (goal: each at most 15% of a full repaint).
void LogViewerLineMove(benchmark::State& state) {
    const qm::TextPage pages[2] = {LogViewerScreen(100), LogViewerScreen(101)};
    const double moveBytes = BytesOfEachChange(state, pages);
    qm::PagePainter full;
    const double fullBytes = static_cast<double>(full.Paint(pages[0]).size());
    state.counters["terminal_bytes"] = moveBytes;
    state.counters["full_repaint_bytes"] = fullBytes;
    state.counters["percent_of_full_repaint"] = 100.0 * moveBytes / fullBytes;
    state.counters["goal_percent"] = 15;
}
BENCHMARK(LogViewerLineMove);

}  // namespace

BENCHMARK_MAIN();
