// A scan job's run on the NLM, timed from its start to its result, on a worker whose engine
// was compiled before. scripts/bench-scanner.sh drives it beside clamdscan and clamscan:
//   bench_jobrun VOLUME_DIR START_DIR SIGNATURES [SCANNERS]
// VOLUME_DIR is SYS:, START_DIR the directory below it that is scanned (its log is written
// there, QMBENCH.LOG). Each line "run" on standard input runs the job once and answers
//   ms=12.345 scanned=10000 found=100 left=100 code=1
// "cold" first compiles the engine anew (untimed), so the run starts without the engine's
// memory of files it found clean before. End of input ends the program.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "server/nlmworker.h"
#include "server/scanengine.h"
#include "server/serverclock.h"

namespace {

using qm::JobRecord;

JobRecord BenchJob(const std::string& description, const std::string& startDir, const qm::DateTime& now) {
    JobRecord job;
    job.SetDescription(description);
    job.SetServerName("FS1");
    job.SetVolume("SYS:");
    job.SetStartPath(startDir);
    job.SetLogFile("QMBENCH.LOG");
    job.SetAction(JobRecord::kScanOnly);
    job.SetDirMode(1);
    job.SetFileMode(1);  // no masks: every file
    job.SetOperation(JobRecord::kScanPrograms);
    job.SetFrequency(JobRecord::kNow);
    job.SetScheduleYear(now.year);
    job.SetScheduleMonth(now.month);
    job.SetScheduleDay(now.day);
    job.SetScheduleHour(now.hour);
    job.SetScheduleMinute(now.minute);
    job.SetScheduleWeekday(now.second);
    return job;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s VOLUME_DIR START_DIR SIGNATURES [SCANNERS]\n", argv[0]);
        return 2;
    }
    qm::server::ScanEngineSettings engineSettings;
    engineSettings.signatures = {argv[3]};
    if (const char* program = std::getenv("QM_ENGINE_PROGRAM")) {
        engineSettings.engineProgram = program;
        engineSettings.workers = (argc > 4 ? static_cast<unsigned>(std::stoul(argv[4])) : 15) + 1;
    }
    if (const char* scratch = std::getenv("QM_SCRATCH")) engineSettings.scratchDirectory = scratch;
    auto engine = std::make_shared<qm::server::ScanEngine>(
        engineSettings, [](const std::string& line) { std::fprintf(stderr, "engine: %s\n", line.c_str()); });
    std::string error;
    if (!engine->Load(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    qm::server::RealServerClock clock;
    qm::server::NlmWorkerSettings settings;
    settings.volumes["SYS:"] = argv[1];
    settings.scanners = argc > 4 ? static_cast<unsigned>(std::stoul(argv[4])) : 0;
    settings.engine = engine;
    settings.log = [](const std::string& line) { std::fprintf(stderr, "qmserver: %s\n", line.c_str()); };
    qm::server::NlmWorker nlm(clock, settings);

    int runs = 0;
    for (std::string line; std::getline(std::cin, line);) {
        if (line != "run" && line != "cold") continue;
        if (line == "cold" && !engine->Reload()) return 1;
        // Each run is a job of its own, due now.
        const JobRecord job = BenchJob("Bench " + std::to_string(++runs), argv[2], clock.LocalNow());
        const auto start = std::chrono::steady_clock::now();
        nlm.Submit(job);
        nlm.Tick();
        nlm.WaitIdle();
        const auto end = std::chrono::steady_clock::now();
        const qm::server::JobResult result = nlm.ResultOf(job.Description().Str());
        nlm.Deactivate(job.Description().Str());
        std::printf("ms=%.3f scanned=%d found=%d left=%d code=%u\n",
                    std::chrono::duration<double, std::milli>(end - start).count(), result.filesScanned,
                    result.virusesFound, result.filesLeft, unsigned{result.code});
        std::fflush(stdout);
    }
    return 0;
}
