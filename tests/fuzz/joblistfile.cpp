// The job list file of a server, loaded as the console loads it from its program
// directory; every box is answered with Continue. A file of 1053 x N + 2 bytes whose sum
// is 0 gives N jobs, any other an empty list; a list saved again loads back the same.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "console/joblistfile.h"
#include "files/dosfilepaths.h"
#include "files/errorreporter.h"
#include "files/random.h"
#include "fuzzinput.h"
#include "platform/programexit.h"
#include "platform/testing/testplatform.h"
#include "support/hostdrivefiles.h"
#include "support/recordingexit.h"
#include "support/testdrivefiles.h"
#include "support/toolkitfixture.h"

using namespace qm;

namespace {

// The console's modules on drive C:, whose directory QM is the program directory.
struct Console {
    Console(const WorkstationDescription& description, const bool& accessMonitoring)
        : disk(description, kit.t, kit.shared, reporter, [this] { kit.windows.OutOfMemoryHalt(); }),
          paths(disk.dos, description) {
        kit.Start();
        disk.Startup(kit.trace);
        listFile = std::make_unique<JobListFile>(kit.toolkit, list, disk.files, paths, kit.boxes, random,
                                                 accessMonitoring, exit);
    }

    Toolkit kit;
    qm::testing::CancelingReporter reporter{kit.shared};
    qm::testing::HostDriveFiles disk;
    DosFilePaths paths;
    JobList list{kit.shared, kit.t.allocator};
    Random random{20240611};
    qm::testing::RecordingExit exit;
    std::unique_ptr<JobListFile> listFile;
};

std::vector<std::string> Descriptions(JobList& list) {
    std::vector<std::string> out;
    JobNode* node = list.Head();
    for (int n = 0; node && n < list.JobCount(); ++n, node = node->next.get())
        out.push_back(node->record.Description().Str());
    return out;
}

// Loads with Continue typed ahead for every box the load may show.
void Load(Console& console) {
    console.kit.t.keyboard.Type("\r\r\r");
    console.listFile->LoadJobListFile("FS1");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Every input gets a fresh test drive; in memory where the host allows.
    if (std::filesystem::is_directory("/dev/shm")) setenv("TMPDIR", "/dev/shm", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& scratch = fuzz::ScratchDirectory();
    static const WorkstationDescription description = [&] {
        scratch.MakeDir("c/QM");
        WorkstationDescription d;
        d.drives.push_back({'C', scratch / "c", ""});
        d.home = "C:\\QM";
        return d;
    }();
    const std::string path = scratch / "c/QM/FS1.QMN";
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < size; ++i) sum = static_cast<std::uint8_t>(sum + data[i]);
    const bool wellFormed = size >= 2 && (size - 2) % JobRecord::kSize == 0 && sum == 0;

    const bool accessMonitoring = false;
    std::vector<std::string> loaded;
    {
        Console console(description, accessMonitoring);
        Load(console);
        loaded = Descriptions(console.list);
        fuzz::Require(loaded.size() == (wellFormed ? (size - 2) / JobRecord::kSize : 0));
        if (loaded.empty()) return 0;
        console.listFile->SaveJobListFile("FS1", true);
    }
    Console again(description, accessMonitoring);
    Load(again);
    fuzz::Require(Descriptions(again.list) == loaded);
    return 0;
}
