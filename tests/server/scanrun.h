#pragma once
// A scanner's run of a job over a temporary SYS: volume, with the log in a file beside it,
// on the test engine.
#include <fcntl.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "server/scan/scanner.h"
#include "support/testsignatures.h"
#include "volumefixture.h"

namespace qm::server::testing {

// Runs a job over a temporary SYS: volume, with the log in a string.
struct ScanRun {
    TempTree tree;
    VolumeMap volumes;
    std::atomic<bool> stop{false};
    JobLog log;
    ScannerSettings settings{qm::testing::TestEngine().get(), nullptr, {}, {}};

    ScanRun() {
        std::filesystem::create_directories(tree.Path("SYS"));
        volumes["SYS:"] = tree.Path("SYS").string();
        UniqueFd dir(::open(tree.Root().c_str(), O_RDONLY | O_DIRECTORY));
        std::string error;
        log.Open(dir.Get(), "SCAN.LOG", false, error);
    }
    ScanCounts Run(const JobRecord& job, bool* ok = nullptr) {
        Scanner scanner(volumes, log, stop, settings);
        bool result = scanner.Run(job);
        if (ok) *ok = result;
        return scanner.Counts();
    }
    std::string Log() const { return tree.Read("SCAN.LOG"); }
};

}  // namespace qm::server::testing
