#pragma once
// The file modules over the host drives of a workstation description, seen through a
// file system that records and fails chosen calls: what the test fixtures and rigs
// that read or write files are built on.
#include <functional>
#include <utility>

#include "files/drives.h"
#include "files/driveserverpaths.h"
#include "files/drivetable.h"
#include "files/errorreporter.h"
#include "files/iofile.h"
#include "files/sharedstate.h"
#include "files/startuptrace.h"
#include "platform/hostdosfiles.h"
#include "platform/testing/faultydosfiles.h"
#include "platform/testing/testplatform.h"

namespace qm::testing {

struct HostDriveFiles {
    // pause: the random number behind the waits between quiet retries.
    HostDriveFiles(const WorkstationDescription& description, TestPlatform& t, SharedState& shared,
                   ErrorReporter& reporter, const MemoryHalt& halt,
                   FileAccess::RandomNumber pause = [](int) { return 0; })
        : host(description),
          dos(host),
          table(dos, t.allocator, halt),
          shell(description),
          drives(shared, dos, table, shell, reporter, t.allocator, halt),
          files(shared, dos, drives, reporter, t.clock, std::move(pause)) {}

    // The modules' start-up, in the program's order.
    void Startup(StartupTrace& trace) {
        table.Startup();
        drives.Startup(trace);
        files.Startup(trace);
    }

    HostDosFiles host;
    FaultyDosFiles dos;
    DriveTable table;
    MappedDriveServerPaths shell;
    Drives drives;
    FileAccess files;
};

}  // namespace qm::testing
