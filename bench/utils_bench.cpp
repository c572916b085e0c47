// Packing and unpacking one log line as the log file reader keeps it in memory.
#include <benchmark/benchmark.h>

#include <string>

#include "files/textutils.h"

namespace {

// A 255-character log line: words, runs of blanks for the columns, a rule of dashes.
std::string LogLine() {
    std::string line = "12-25-1996 10:30:00  SYS:PUBLIC\\REPORTS\\Q4.XLS";
    line.append(20, ' ');
    line += "OK    scanned      infected: 0";
    line.append(40, '-');
    while (line.size() < 255) line += " FS1/SYS:USERS\\BOB";
    line.resize(255);
    return line;
}

// The baseline: storing the line as it is.
void CopyLogLine(benchmark::State& state) {
    const std::string line = LogLine();
    for (auto _ : state) {
        qm::Text copy(line);
        benchmark::DoNotOptimize(copy);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 255);
}
BENCHMARK(CopyLogLine);

void PackLogLine(benchmark::State& state) {
    const std::string line = LogLine();
    for (auto _ : state) {
        qm::Text packed = qm::PackRuns(line);
        benchmark::DoNotOptimize(packed);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 255);
}
BENCHMARK(PackLogLine);

void UnpackLogLine(benchmark::State& state) {
    const qm::Text packed = qm::PackRuns(LogLine());
    for (auto _ : state) {
        qm::Text line = qm::UnpackRuns(packed);
        benchmark::DoNotOptimize(line);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 255);
}
BENCHMARK(UnpackLogLine);

}  // namespace

BENCHMARK_MAIN();
