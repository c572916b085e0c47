#pragma once
// Shared pieces of the fault scenarios: the whole console on a file system that fails
// chosen calls, and the page read as the user reads it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/consolefixture.h"
#include "console/joblistfile.h"
#include "files/dosfilepaths.h"
#include "platform/programexit.h"
#include "platform/testing/faultydosfiles.h"
#include "support/hostdrivefiles.h"
#include "support/recordingexit.h"
#include "support/tempdir.h"
#include "toolkit/errorreport.h"
#include "support/toolkitfixture.h"

namespace qm::testing {

// Runs the harness's console as ConsoleHarness::Run does, but on a file system that
// fails what the test asks for. The exit code, or -1 when the key script ran out.
class FaultyConsole {
public:
    explicit FaultyConsole(ConsoleHarness& h) : h_(h) {
        h_.setup.workstation = h_.description;
        h_.dos = std::make_unique<HostDosFiles>(h_.description);
        files = std::make_unique<FaultyDosFiles>(*h_.dos);
    }
    int Run() {
        auto& t = h_.t;
        h_.platform = std::make_unique<Platform>(Platform{t.clock, t.page, *h_.display, t.keyboard, t.mouse,
                                                          t.speaker, t.allocator, t.out, t.environment, t.printer,
                                                          *files, *h_.shell, *h_.ipx, t.child});
        h_.console = std::make_unique<Console>(h_.PresentingBeforeWaits(), h_.country, h_.setup);
        h_.console->windows.ClockOn = false;
        try {
            h_.console->Run();
        } catch (const ProgramExit& exit) {
            return exit.code;
        } catch (const KeyScriptEnded&) {
            return -1;
        }
    }
    std::unique_ptr<FaultyDosFiles> files;

private:
    ConsoleHarness& h_;
};

inline JobRecord Job(std::string_view description) {
    JobRecord job;
    job.SetDescription(description);
    return job;
}

// A job list file of these jobs as the console writes it: the records, a random byte
// and the check byte.
inline std::string ListFileBytes(const std::vector<std::string>& descriptions, char randomByte = 5) {
    std::string bytes;
    unsigned sum = 0;
    for (const auto& d : descriptions)
        for (std::uint8_t b : Job(d).bytes) {
            bytes.push_back(static_cast<char>(b));
            sum += b;
        }
    bytes.push_back(randomByte);
    sum += static_cast<std::uint8_t>(randomByte);
    bytes.push_back(static_cast<char>((256 - sum % 256) % 256));
    return bytes;
}

// Drive C: in a temporary directory with the program directory C:\QM.
struct ProgramDirectory {
    ProgramDirectory() {
        tmp.MakeDir("c/QM");
        description.drives.push_back({'C', tmp / "c", ""});
        description.home = "C:\\QM";
    }
    TempDir tmp;
    WorkstationDescription description;
};

// The job list file and the services under it on the real boxes, over a file system that
// fails chosen calls.
struct ListFileRig {
    explicit ListFileRig(const WorkstationDescription& description)
        : disk(description, kit.t, kit.shared, report, [this] { kit.windows.OutOfMemoryHalt(); }),
          paths(disk.dos, description) {
        kit.Start();
        disk.Startup(kit.trace);
    }
    Toolkit kit;
    ErrorReport report{kit.shared, kit.boxes};
    HostDriveFiles disk;
    DosFilePaths paths;
    JobList list{kit.shared, kit.t.allocator};
    Random random{7};
    bool accessMonitoring = false;
    RecordingExit exit;
    JobListFile listFile{kit.toolkit, list, disk.files, paths, kit.boxes, random, accessMonitoring, exit};
};

}  // namespace qm::testing
