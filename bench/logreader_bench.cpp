// The log viewer's reader on a 65,535-line, 5 MB log: loading it and showing its last
// page, End and PgUp at the end, against `wc -l` on the same file (a whole process, exec
// included, measured in the same run); and the memory a line of 80 dashes takes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/logreader.h"
#include "files/drives.h"
#include "files/driveserverpaths.h"
#include "files/drivetable.h"
#include "files/iofile.h"
#include "files/startuptrace.h"
#include "files/textutils.h"
#include "platform/testing/testplatform.h"
#include "toolkit/textfiles.h"

extern char** environ;

namespace {

using namespace qm;

class SilentReporter final : public ErrorReporter {
public:
    explicit SilentReporter(SharedState& shared) : shared_(shared) {}
    void ReportIoError(const Text&) override { shared_.CancelFlag = true; }
    bool AskWithMemory(AskState&) override { return false; }

private:
    SharedState& shared_;
};

// The file modules on drive C: of the test platform, and the reader on them.
struct Reader {
    Reader() {
        table.Startup();
        drives.Startup(trace);
        files.Startup(trace);
    }
    static MemoryHalt Halt() {
        return [] { std::fprintf(stderr, "out of memory\n"); };
    }
    TestPlatform t;
    SharedState shared;
    SilentReporter reporter{shared};
    StartupTrace trace{t.out};
    DriveTable table{t.files, t.allocator, Halt()};
    MappedDriveServerPaths shell{t.drive.description};
    Drives drives{shared, t.files, table, shell, reporter, t.allocator, Halt()};
    FileAccess files{shared, t.files, drives, reporter, t.clock, [](int) { return 0; }};
    TextFiles textFiles{shared, t.files, files, reporter, trace};
    LogFileReader reader{shared, t.files, textFiles, reporter, t.allocator};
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

void RunWc(const std::string& path) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"wc", "-l", path.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "wc", &actions, nullptr, const_cast<char* const*>(argv), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
}

void LoadLogAndShowLastPage(benchmark::State& state) {
    BigLog();
    TextPage page;
    for (auto _ : state) benchmark::DoNotOptimize(LoadAndShowLastPage(page));
}
BENCHMARK(LoadLogAndShowLastPage)->Unit(benchmark::kMillisecond);

void WcOnTheSameLog(benchmark::State& state) {
    const std::string& path = BigLog();
    for (auto _ : state) RunWc(path);
}
BENCHMARK(WcOnTheSameLog)->Unit(benchmark::kMillisecond);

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

// The median of runs of f, in milliseconds.
double MedianMs(int runs, const std::function<void()>& f) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        f();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

void PrintFigures() {
    const std::string& path = BigLog();
    TextPage page;
    std::unique_ptr<LogReader> log;
    const double load = MedianMs(15, [&] { log = LoadAndShowLastPage(page); });
    const double wc = MedianMs(15, [&] { RunWc(path); });
    const int count = log->LineCount();
    const double end = MedianMs(101, [&] { ShowPage(*log, count - 15, page); });
    const double pgUp = MedianMs(101, [&] { ShowPage(*log, count - 30, page); });
    std::unique_ptr<LogReader> dashes;
    DashLog();
    Shared().reader.OpenLogReader(dashes, "C:\\DASHES.LOG");
    const double perLine = static_cast<double>(dashes->BytesHeld()) / dashes->LineCount();
    std::printf("\nlog of %d lines, %ld bytes\n", count, static_cast<long>(std::ifstream(path, std::ios::ate).tellg()));
    std::printf("load and last page: %.2f ms; wc -l: %.2f ms; ratio %.2f (goal: at most 1.5)\n", load, wc, load / wc);
    std::printf("End at the end: %.4f ms (goal: under 1 ms)\n", end);
    std::printf("PgUp at the end: %.4f ms (goal: under 1 ms)\n", pgUp);
    std::printf("memory per line of 80 dashes: %.1f bytes (goal: at most 24)\n", perLine);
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
