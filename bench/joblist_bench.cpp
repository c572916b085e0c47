// The job list: InsertJob of one more job into 5,000 (in description order, so it walks
// the list); saving and loading job list files of 500, 5,000 and 30,000 records (the sum
// check, then every record through InsertJob), with the read and write calls they make
// on the host; and what one key at the end of such a list costs the screen.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "console/joblist.h"
#include "console/joblistfile.h"
#include "console/joblistscreen.h"
#include "files/dosfilepaths.h"
#include "files/drives.h"
#include "files/drivetable.h"
#include "files/errorreporter.h"
#include "files/iofile.h"
#include "files/random.h"
#include "support/recordingexit.h"
#include "support/tempdir.h"
#include "support/testdrivefiles.h"
#include "support/toolkitfixture.h"

namespace qm {
namespace {

constexpr int kJobs = 5000;

// Descriptions in an order that is not the list's, so every insert walks a share of it.
JobRecord Job(int n) {
    JobRecord job;
    job.SetDescription("SCAN " + std::to_string((n * 7919) % 100000));
    job.SetServerName("FS1");
    job.SetFrequency(3);
    return job;
}

struct ListRig {
    explicit ListRig(int jobs = kJobs) {
        kit.Start();
        list.NewJobList();
        for (int n = 0; n < jobs; ++n) list.InsertJob(Job(n));
    }
    Toolkit kit;
    JobList list{kit.shared, kit.t.allocator};
};

void InsertJobIntoAListOf5000(benchmark::State& state) {
    ListRig rig;
    JobRecord job;
    job.SetDescription("SCAN 5");  // sorts into the middle of the list
    job.SetServerName("FS1");
    for (auto _ : state) {
        rig.list.InsertJob(job);
        state.PauseTiming();
        JobNode* node = rig.list.Head();
        while (node && node->record.Description() != job.Description()) node = node->next.get();
        rig.list.RemoveJob(node);
        state.ResumeTiming();
    }
    if (rig.list.JobCount() != kJobs) state.SkipWithError("the list did not keep its size");
}
BENCHMARK(InsertJobIntoAListOf5000)->Unit(benchmark::kMicrosecond);

// The job list file's modules on a host drive C: whose directory QM is the program
// directory, as the console has them.
struct FileRig {
    explicit FileRig(int jobs) {
        tmp.MakeDir("c/QM");
        description.drives.push_back({'C', tmp / "c", ""});
        description.home = "C:\\QM";
        host = std::make_unique<HostDosFiles>(description);
        kit.Start();
        table = std::make_unique<DriveTable>(*host, kit.t.allocator, [] {});
        table->Startup();
        drives = std::make_unique<Drives>(kit.shared, *host, *table, shell, reporter, kit.t.allocator, [] {});
        drives->Startup(kit.trace);
        files = std::make_unique<FileAccess>(kit.shared, *host, *drives, reporter, kit.t.clock, [](int) { return 0; });
        files->Startup(kit.trace);
        paths = std::make_unique<DosFilePaths>(*host, description);
        listFile = std::make_unique<JobListFile>(kit.toolkit, list, *files, *paths, kit.boxes, random,
                                                 accessMonitoring, exit);
        list.NewJobList();
        for (int n = 0; n < jobs; ++n) list.InsertJob(Job(n));
        listFile->SaveJobListFile("FS1", true);
    }
    testing::TempDir tmp;
    WorkstationDescription description;
    Toolkit kit;
    qm::testing::CancelingReporter reporter{kit.shared};
    std::unique_ptr<HostDosFiles> host;
    std::unique_ptr<DriveTable> table;
    MappedDriveServerPaths shell{WorkstationDescription{}};
    std::unique_ptr<Drives> drives;
    std::unique_ptr<FileAccess> files;
    std::unique_ptr<DosFilePaths> paths;
    JobList list{kit.shared, kit.t.allocator};
    Random random{20240611};
    testing::RecordingExit exit;
    bool accessMonitoring = false;
    std::unique_ptr<JobListFile> listFile;
};

// The host calls of one save or load, and how many 64 KB blocks the file holds.
void CountCalls(benchmark::State& state, const FileRig& rig, HostDosFiles::TransferCalls before, bool reads) {
    const HostDosFiles::TransferCalls after = rig.host->Transfers();
    const double runs = static_cast<double>(state.iterations());
    const double size = static_cast<double>(std::filesystem::file_size(rig.tmp / "c/QM/FS1.QMN"));
    state.counters["calls"] = static_cast<double>(reads ? after.reads - before.reads : after.writes - before.writes) / runs;
    state.counters["blocks"] = std::ceil(size / 65536);
}

void LoadJobListFile(benchmark::State& state) {
    const int jobs = static_cast<int>(state.range(0));
    FileRig rig(jobs);
    const HostDosFiles::TransferCalls before = rig.host->Transfers();
    for (auto _ : state) rig.listFile->LoadJobListFile("FS1");
    if (rig.list.JobCount() != jobs) state.SkipWithError("the file did not load whole");
    CountCalls(state, rig, before, true);
}
BENCHMARK(LoadJobListFile)->Arg(500)->Arg(5000)->Arg(30000)->Unit(benchmark::kMillisecond);

void SaveJobListFile(benchmark::State& state) {
    const int jobs = static_cast<int>(state.range(0));
    FileRig rig(jobs);
    const HostDosFiles::TransferCalls before = rig.host->Transfers();
    for (auto _ : state) rig.listFile->SaveJobListFile("FS1", false);
    CountCalls(state, rig, before, false);
}
BENCHMARK(SaveJobListFile)->Arg(500)->Arg(5000)->Arg(30000)->Unit(benchmark::kMillisecond);

// Up with the bar on the last job, as the screen redraws after it: the first row's job
// is found, the 13 rows are made, the selected job is found for the next action.
void KeyAtTheEndOfTheList(benchmark::State& state) {
    const int jobs = static_cast<int>(state.range(0));
    ListRig rig(jobs);
    const OptionList frequencies;
    std::uint64_t steps = rig.list.NodeSteps();
    std::size_t made = 0;
    bool up = true;
    for (auto _ : state) {
        const int selected = up ? jobs - 1 : jobs, top = selected - JobListScreen::kVisibleRows + 1;
        JobNode* node = rig.list.FindJob(top);
        for (int i = 0; node && i < JobListScreen::kVisibleRows; ++i, node = node->next.get())
            made += JobRowText(node->record, frequencies, rig.kit.calendar).Length();
        benchmark::DoNotOptimize(rig.list.FindJob(selected));
        up = !up;
    }
    benchmark::DoNotOptimize(made);
    state.counters["steps"] = static_cast<double>(rig.list.NodeSteps() - steps) / static_cast<double>(state.iterations());
}
BENCHMARK(KeyAtTheEndOfTheList)->Arg(500)->Arg(5000)->Arg(30000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qm

BENCHMARK_MAIN();
