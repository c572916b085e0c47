// The log viewer's reader on a 65,535-line, 5 MB log. The figures printed at the end:
// loading it and showing its last page, as the viewer does inside the running console,
// against `wc -l` on the same file as a whole process, warm cache, the runs of both
// interleaved, medians (the load as a process of its own, bench_logload, is shown beside
// them); End and PgUp at the end; the memory a line of 80 dashes takes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/logreader.h"
#include "files/textutils.h"
#include "support/testdrivefiles.h"

extern char** environ;

namespace {

using namespace qm;

// The file modules on drive C: of the test platform, and the reader on them.
struct Reader : qm::testing::TestDriveFiles {
    LogFileReader reader{shared, dos, textFiles, reporter, t.allocator};
};

Reader& Shared() {
    static Reader r;
    return r;
}

// A scan log: file names, counts, separators of dashes; 65,535 lines, about 5 MB.
const std::string& BigLog() {
    static const std::string path = [] {
        std::string text;
        for (int i = 0; i < 65535; ++i) {
            if (i % 40 == 0) {
                text += std::string(80, '-') + "\r\n";
            } else {
                std::string line = "SYS:\\USERS\\STAFF" + std::to_string(i % 97) + "\\PROJECTS\\REPORT" +
                                   std::to_string(i) + ".EXE  scanned  " + std::to_string(i * 7 % 100000) +
                                   " bytes  clean";
                while (line.size() < 72) line += " .";
                text += line + "\r\n";
            }
        }
        const std::string p = Shared().t.drive.Directory() + "/BIG.LOG";
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }();
    return path;
}

const std::string& DashLog() {
    static const std::string path = [] {
        std::string text;
        for (int i = 0; i < 65535; ++i) text += std::string(80, '-') + "\r\n";
        const std::string p = Shared().t.drive.Directory() + "/DASHES.LOG";
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }();
    return path;
}

// What the viewer writes for a page that starts at top: 16 lines padded to 78 columns.
void ShowPage(const LogReader& log, int top, TextPage& page) {
    for (int row = 0; row < 16; ++row) {
        const Text line = PadText(log.GetLine(static_cast<std::uint32_t>(top + row)), 78, true);
        for (std::size_t c = 0; c < line.Length(); ++c) page.Set(static_cast<int>(c) + 2, row + 6, line.Byte(c), 0x1F);
    }
}

std::unique_ptr<LogReader> LoadAndShowLastPage(TextPage& page) {
    std::unique_ptr<LogReader> log;
    Shared().reader.OpenLogReader(log, "C:\\BIG.LOG");
    if (log) ShowPage(*log, std::max(1, log->LineCount() - 15), page);
    return log;
}

// Runs a program to its end, its output kept in `output` when asked for; false when it
// could not be started or did not end with 0.
bool RunProcess(const std::vector<std::string>& args, std::string* output = nullptr) {
    const std::string capture = Shared().t.drive.Directory() + "/output.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output ? capture.c_str() : "/dev/null", O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int status = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    if (output) {
        std::ifstream in(capture, std::ios::binary);
        output->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// bench_logload lies beside this program.
std::string LoaderProgram() {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "bench_logload").string();
}

void LoadLogAndShowLastPage(benchmark::State& state) {
    BigLog();
    TextPage page;
    for (auto _ : state) benchmark::DoNotOptimize(LoadAndShowLastPage(page));
}
BENCHMARK(LoadLogAndShowLastPage)->Unit(benchmark::kMillisecond);

// What opening a log costs before its first line: the same on an empty log.
void LoadEmptyLog(benchmark::State& state) {
    const std::string empty = Shared().t.drive.Directory() + "/EMPTY.LOG";
    std::ofstream(empty, std::ios::binary);
    for (auto _ : state) {
        std::unique_ptr<LogReader> log;
        Shared().reader.OpenLogReader(log, "C:\\EMPTY.LOG");
        benchmark::DoNotOptimize(log);
    }
}
BENCHMARK(LoadEmptyLog)->Unit(benchmark::kMicrosecond);

void EndThenPgUpAtTheEnd(benchmark::State& state) {
    BigLog();
    TextPage page;
    auto log = LoadAndShowLastPage(page);
    const int count = log->LineCount();
    for (auto _ : state) {
        ShowPage(*log, count - 15, page);  // End
        ShowPage(*log, count - 30, page);  // PgUp
    }
}
BENCHMARK(EndThenPgUpAtTheEnd)->Unit(benchmark::kMicrosecond);

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double MillisecondsOf(const std::function<void()>& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The median of runs of f, in milliseconds.
double MedianMs(int runs, const std::function<void()>& f) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) ms.push_back(MillisecondsOf(f));
    return Median(ms);
}

const char* Verdict(bool holds) { return holds ? "holds" : "MISSED"; }

void PrintFigures() {
    const std::string& path = BigLog();
    const std::string directory = Shared().t.drive.Directory();
    const std::string loader = LoaderProgram();
    const std::vector<std::string> process = {loader, directory, "BIG.LOG"};
    const std::vector<std::string> wc = {"wc", "-l", path};

    // The loader must really have shown the log's last line; and both read the file once
    // before the clock runs, so the cache is warm for both.
    std::string shown;
    if (!RunProcess(process, &shown) || shown.rfind("65535\n", 0) != 0 ||
        shown.find("REPORT65534.EXE") == std::string::npos) {
        std::printf("\nbench_logload did not show the log's last page: %s\n", shown.c_str());
        return;
    }
    RunProcess(wc);
    // The loader on an empty log: what starting the program costs before any line.
    std::ofstream(directory + "/EMPTY.LOG", std::ios::binary);
    const std::vector<std::string> start = {loader, directory, "EMPTY.LOG"};
    // The viewer loads a log inside the running console: the load and the last page
    // here, each from nothing to a reader given back, against wc -l as a whole process;
    // the same load as a process of its own is shown beside them.
    constexpr int kRuns = 41;
    std::vector<double> loadMs, wcMs, processMs, startMs;
    TextPage page;
    for (int i = 0; i < kRuns; ++i) {
        loadMs.push_back(MillisecondsOf([&] { LoadAndShowLastPage(page); }));
        wcMs.push_back(MillisecondsOf([&] { RunProcess(wc); }));
        processMs.push_back(MillisecondsOf([&] { RunProcess(process); }));
        startMs.push_back(MillisecondsOf([&] { RunProcess(start); }));
    }
    const double loadMedian = Median(loadMs), wcMedian = Median(wcMs);

    std::unique_ptr<LogReader> log = LoadAndShowLastPage(page);
    const int count = log->LineCount();
    const double end = MedianMs(101, [&] { ShowPage(*log, count - 15, page); });
    const double pgUp = MedianMs(101, [&] { ShowPage(*log, count - 30, page); });
    std::unique_ptr<LogReader> dashes;
    DashLog();
    Shared().reader.OpenLogReader(dashes, "C:\\DASHES.LOG");
    const double perLine = static_cast<double>(dashes->BytesHeld()) / dashes->LineCount();

    // How the load grows: the log's first 10,000 lines against the whole, both as
    // processes of their own beside wc -l.
    const std::string smallPath = directory + "/SMALL.LOG";
    {
        std::ifstream in(path, std::ios::binary);
        std::ofstream out(smallPath, std::ios::binary);
        std::string text;
        for (int i = 0; i < 10000 && std::getline(in, text); ++i) out << text << '\n';
    }
    const std::vector<std::string> smallProcess = {loader, directory, "SMALL.LOG"};
    const std::vector<std::string> smallWc = {"wc", "-l", smallPath};
    RunProcess(smallProcess);
    RunProcess(smallWc);
    std::vector<double> smallMs, smallWcMs;
    for (int i = 0; i < kRuns; ++i) {
        smallMs.push_back(MillisecondsOf([&] { RunProcess(smallProcess); }));
        smallWcMs.push_back(MillisecondsOf([&] { RunProcess(smallWc); }));
    }

    const double ratio = loadMedian / wcMedian;
    std::printf("\nlog of %d lines, %ld bytes; medians of %d interleaved runs, warm cache\n", count,
                static_cast<long>(std::filesystem::file_size(path)), kRuns);
    std::printf("load and last page: %.2f ms; wc -l: %.2f ms; ratio %.2f (goal: at most 1.5) %s\n", loadMedian,
                wcMedian, ratio, Verdict(ratio <= 1.5));
    std::printf("  the same as a process of its own (bench_logload): %.2f ms, ratio %.2f; of which starting it "
                "(an empty log): %.2f ms\n",
                Median(processMs), Median(processMs) / wcMedian, Median(startMs));
    std::printf("scaling, as processes of their own: 10000 lines %.2f ms (wc -l %.2f ms); 65535 lines %.2f ms "
                "(wc -l %.2f ms)\n",
                Median(smallMs), Median(smallWcMs), Median(processMs), wcMedian);
    std::printf("End at the end: %.4f ms (goal: under 1 ms) %s\n", end, Verdict(end < 1));
    std::printf("PgUp at the end: %.4f ms (goal: under 1 ms) %s\n", pgUp, Verdict(pgUp < 1));
    std::printf("memory per line of 80 dashes: %.1f bytes (goal: at most 24) %s\n", perLine, Verdict(perLine <= 24));
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintFigures();
    return 0;
}
