// The job list at 5,000 jobs: InsertJob of one more job (in description order, so it
// walks the list), and loading a job list file of 5,000 records (the sum check, then
// every record through InsertJob).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include "console/joblist.h"
#include "console/joblistfile.h"
#include "files/dosfilepaths.h"
#include "files/drives.h"
#include "files/drivetable.h"
#include "files/errorreporter.h"
#include "files/iofile.h"
#include "files/random.h"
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
    ListRig() {
        kit.Start();
        list.NewJobList();
        for (int n = 0; n < kJobs; ++n) list.InsertJob(Job(n));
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
    FileRig() {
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
        listFile = std::make_unique<JobListFile>(kit.shared, list, *files, *paths, kit.boxes, kit.windows, random,
                                                 accessMonitoring, [](bool) {});
        list.NewJobList();
        for (int n = 0; n < kJobs; ++n) list.InsertJob(Job(n));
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
    bool accessMonitoring = false;
    std::unique_ptr<JobListFile> listFile;
};

void LoadJobListFileOf5000(benchmark::State& state) {
    FileRig rig;
    for (auto _ : state) rig.listFile->LoadJobListFile("FS1");
    if (rig.list.JobCount() != kJobs) state.SkipWithError("the file did not load whole");
}
BENCHMARK(LoadJobListFileOf5000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qm

BENCHMARK_MAIN();
