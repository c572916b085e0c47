#pragma once
// The file modules on a real host drive C: and a volume FS1/SYS: mapped to F:, seen
// through a file system that records and fails chosen calls, with an error reporter
// that records what it was shown and answers from a script.
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/testing/testplatform.h"
#include "support/hostdrivefiles.h"
#include "support/nohalt.h"
#include "support/tempdir.h"

namespace qm::testing {

class ScriptedReporter final : public ErrorReporter {
public:
    explicit ScriptedReporter(SharedState& shared) : shared_(shared) {}
    struct Report {
        std::string name;
        int code;
    };
    void ReportIoError(const Text& name) override {
        reports.push_back({name.Str(), shared_.IoError});
        bool retry = !retries.empty() && retries.front();
        if (!retries.empty()) retries.pop_front();
        shared_.CancelFlag = !retry;
    }
    // Answers 0 Yes, 1 No, 2 Always, 3 Never; a remembered answer shows nothing.
    bool AskWithMemory(AskState& state) override {
        shared_.CancelFlag = false;
        if (!state.ask) return state.remembered;
        questions.push_back(state.lines[0].Str() + " / " + state.lines[1].Str());
        int choice = answers.empty() ? 1 : answers.front();
        if (!answers.empty()) answers.pop_front();
        if (choice >= 2) {
            state.ask = false;
            state.remembered = choice == 2;
        }
        return choice == 0 || choice == 2;
    }
    std::vector<Report> reports;
    std::deque<bool> retries;  // true = Retry; nothing left = Quit
    std::vector<std::string> questions;
    std::deque<int> answers;

private:
    SharedState& shared_;
};

class FilesTest : public ::testing::Test {
protected:
    FilesTest() {
        tmp.MakeDir("c");
        tmp.MakeDir("sys");
        description.drives.push_back({'C', tmp / "c", ""});
        description.servers.push_back({"FS1", "127.0.0.1", 5240, 1, 1, std::nullopt});
        description.volumes.push_back({"FS1", "SYS:", tmp / "sys"});
        description.maps.push_back({'F', "FS1", "SYS:", ""});
        description.home = "C:\\";
    }
    // Builds the modules from the description as it stands and runs their start-up.
    void Start() {
        disk = std::make_unique<HostDriveFiles>(description, test, shared, reporter, NoHalt(),
                                                [this](int n) { return pause % n; });
        disk->Startup(trace);
        disk->dos.calls.clear();
    }

    TempDir tmp;
    WorkstationDescription description;
    TestPlatform test;
    SharedState shared;
    ScriptedReporter reporter{shared};
    StartupTrace trace{test.out};
    int pause = 41;  // every quiet retry waits 42 ms
    std::unique_ptr<HostDriveFiles> disk;
};

}  // namespace qm::testing
