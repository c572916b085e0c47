#pragma once
// The file modules on the test platform's drive C:, started, for the programs that only
// read files through them (the log reader's benchmark and fuzz target); and an error
// reporter for code that runs without a screen: a file error ends the operation as the
// user's Cancel would.
#include <cstdlib>

#include "files/drives.h"
#include "files/driveserverpaths.h"
#include "files/drivetable.h"
#include "files/errorreporter.h"
#include "files/iofile.h"
#include "files/sharedstate.h"
#include "files/startuptrace.h"
#include "platform/testing/testplatform.h"
#include "toolkit/textfiles.h"

namespace qm::testing {

class CancelingReporter final : public ErrorReporter {
public:
    explicit CancelingReporter(SharedState& shared) : shared_(shared) {}
    void ReportIoError(const Text&) override { shared_.CancelFlag = true; }
    bool AskWithMemory(AskState&) override { return false; }

private:
    SharedState& shared_;
};

// The host's files as they are: nothing records or fails a call.
struct TestDriveFiles {
    TestDriveFiles() {
        table.Startup();
        drives.Startup(trace);
        files.Startup(trace);
    }
    // Nothing here is meant to run out of memory.
    static MemoryHalt Halt() {
        return [] { std::abort(); };
    }

    TestPlatform t;
    SharedState shared;
    CancelingReporter reporter{shared};
    StartupTrace trace{t.out};
    DosFiles& dos = t.hostFiles;
    DriveTable table{dos, t.allocator, Halt()};
    MappedDriveServerPaths shell{t.drive.description};
    Drives drives{shared, dos, table, shell, reporter, t.allocator, Halt()};
    FileAccess files{shared, dos, drives, reporter, t.clock, [](int) { return 0; }};
    TextFiles textFiles{shared, dos, files, reporter, trace};
};

}  // namespace qm::testing
