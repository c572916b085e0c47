// Scanning a generated volume of 10,000 small files with the default masks, against
// find + grep -l for the test string over the same files, measured in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "server/scan/scanengine.h"
#include "server/scan/scanner.h"

namespace {

using qm::JobRecord;
using qm::server::Scanner;

struct Volume {
    std::filesystem::path root;
    Volume() {
        // mkdtemp writes the chosen name over the X's in place, so the pattern has to be a mutable
        // string.
        std::string pattern = (std::filesystem::temp_directory_path() / "qmbench.XXXXXX").string();
        root = ::mkdtemp(pattern.data());
        const char* extensions[] = {".COM", ".EXE", ".OVL", ".SYS"};
        // The index decides everything about a file, so each run builds the same tree: 500 files
        // in each of D0 to D19, sizes from 512 to 2011 bytes before any test string. File 1000 is
        // D2/F1000.COM, 1512 times 'm' and then the test string. Multiples of 1000 are also
        // multiples of 4, so all ten marked files end in .COM.
        for (int i = 0; i < 10000; ++i) {
            auto dir = root / std::string("D").append(std::to_string(i / 500));
            std::filesystem::create_directories(dir);
            std::ofstream out(dir / std::string("F").append(std::to_string(i)).append(extensions[i % 4]), std::ios::binary);
            std::string content(512 + i % 1500, static_cast<char>('a' + i % 26));
            if (i % 1000 == 0) content += std::string(Scanner::kTestString);
            out << content;
        }
    }
    ~Volume() { std::filesystem::remove_all(root); }
};

Volume& TheVolume() {
    static Volume volume;
    return volume;
}

// The project's test signature, compiled once: a run takes it as a job on the server does.
qm::server::ScanEngine& TheEngine() {
    static const std::unique_ptr<qm::server::ScanEngine> engine = [] {
        qm::server::ScanEngineSettings settings;
        settings.signatures = {qm::server::ScanEngineSettings::TestSignatureFile()};
        auto made = std::make_unique<qm::server::ScanEngine>(settings, nullptr);
        std::string error;
        if (!made->Load(error)) std::abort();
        return made;
    }();
    return *engine;
}

JobRecord DefaultJob() {
    JobRecord job;
    job.SetDescription("Bench");
    job.SetVolume("SYS:");
    job.SetStartPath("\\");
    job.SetAction(JobRecord::kScanOnly);
    job.SetDirMode(1);
    job.SetDirectory(1, "*.*");
    job.SetFileMode(1);
    // Mask slots count from 1, hence the increment before use. The four masks cover the four
    // extensions Volume writes, *.OV? taking .OVL; ScanSeconds demands all 10,000 files, so masks
    // and extensions must change together.
    for (int i = 0; const char* mask : {"*.COM", "*.EXE", "*.OV?", "*.SYS"}) job.SetFileMask(++i, mask);
    job.SetOperation(JobRecord::kScanPrograms);
    return job;
}

double ScanSeconds() {
    // Asking for the volume here, before the clock starts, keeps the writing of its files out of
    // the first measurement.
    qm::server::VolumeMap volumes{{"SYS:", TheVolume().root.string()}};
    qm::server::JobLog log;  // closed: the findings go nowhere
    std::atomic<bool> stop{false};
    auto start = std::chrono::steady_clock::now();
    qm::server::ScannerSettings settings;
    settings.engine = &TheEngine();
    Scanner scanner(volumes, log, stop, settings);
    scanner.Run(DefaultJob());
    auto end = std::chrono::steady_clock::now();
    // Checked after the end time is taken, so it costs the figure nothing. A scan that skipped
    // files or missed a marked one aborts instead of passing as fast: 10,000 files with one marked
    // in every 1,000 makes 10.
    if (scanner.Counts().filesScanned != 10000 || scanner.Counts().virusesFound != 10) std::abort();
    return std::chrono::duration<double>(end - start).count();
}

double FindGrepSeconds() {
    // -F and the single quotes keep the string's special characters literal for grep and the
    // shell. The pipeline's status is that of xargs, which is nonzero if any grep it starts finds
    // no match, so each batch of names must hold a marked file.
    const std::string command = "find '" + TheVolume().root.string() +
                                "' -type f -print0 | xargs -0 grep -l -F 'X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-"
                                "ANTIVIRUS-TEST-FILE!$H+H*' > /dev/null";
    auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) std::abort();
    auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(end - start).count();
}

void BM_ScanVolume(benchmark::State& state) {
    // The function's own seconds are handed over as manual time, which leaves the preparation and
    // the count check out of the result.
    for (auto _ : state) state.SetIterationTime(ScanSeconds());
}
BENCHMARK(BM_ScanVolume)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_FindGrep(benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(FindGrepSeconds());
}
BENCHMARK(BM_FindGrep)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// Both measured alternately on a warm cache; the ratio is printed at the end.
void BM_ScanVersusFindGrepRatio(benchmark::State& state) {
    double scan = 0, grep = 0;
    for (auto _ : state) {
        scan += ScanSeconds();
        grep += FindGrepSeconds();
    }
    state.counters["scan_ms"] = 1000 * scan / static_cast<double>(state.iterations());
    state.counters["find_grep_ms"] = 1000 * grep / static_cast<double>(state.iterations());
    // Both sums cover the same number of iterations, so their quotient equals that of the
    // averages: 1.5 s against 1.0 s over 5 iterations is 300 ms against 200 ms, ratio 1.5.
    state.counters["ratio"] = scan / grep;
    std::printf("scan %.1f ms, find + grep -l %.1f ms, ratio %.2f (goal: at most 2)\n",
                1000 * scan / static_cast<double>(state.iterations()),
                1000 * grep / static_cast<double>(state.iterations()), scan / grep);
}
// Without manual time, the time column here spans both measurements of an iteration; the counters
// hold the separate figures.
BENCHMARK(BM_ScanVersusFindGrepRatio)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
