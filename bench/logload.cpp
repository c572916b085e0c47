// The log viewer's first moment as a program of its own: load one log through the real
// log file reader on the host's files and lay its last page out on the text page, then
// say how many lines it had and what the last one holds. The benchmark runs it as a
// whole process beside `wc -l` on the same file.
//
//   bench_logload DIRECTORY NAME     (the log is C:\NAME, drive C: being DIRECTORY)
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "console/logreader.h"
#include "files/drives.h"
#include "files/driveserverpaths.h"
#include "files/drivetable.h"
#include "files/iofile.h"
#include "files/startuptrace.h"
#include "files/textutils.h"
#include "platform/allocator.h"
#include "platform/hostdosfiles.h"
#include "platform/realclock.h"
#include "platform/realconsoleout.h"
#include "platform/textpage.h"
#include "platform/workstation.h"
#include "toolkit/textfiles.h"

namespace {

using namespace qm;

// Without a screen an error goes to stderr and counts as the user's Quit.
class StderrReporter final : public ErrorReporter {
public:
    explicit StderrReporter(SharedState& shared) : shared_(shared) {}
    void ReportIoError(const Text& name) override {
        std::fprintf(stderr, "error %d on %s\n", shared_.IoError, name.Str().c_str());
        shared_.CancelFlag = true;
    }
    bool AskWithMemory(AskState&) override { return false; }

private:
    SharedState& shared_;
};

WorkstationDescription DriveC(const std::string& directory) {
    WorkstationDescription d;
    d.home = "C:\\";
    d.current = "C:\\";
    d.drives.push_back({'C', directory, ""});
    return d;
}

// The rows the viewer fills for a page that starts at `top`: 16 lines padded to 78 columns.
void ShowPage(const LogReader& log, int top, TextPage& page) {
    for (int row = 0; row < 16; ++row) {
        const Text line = PadText(log.GetLine(static_cast<std::uint32_t>(top + row)), 78, true);
        for (std::size_t c = 0; c < line.Length(); ++c)
            page.Set(static_cast<int>(c) + 2, row + 6, line.Byte(c), 0x1F);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_logload DIRECTORY NAME\n");
        return 2;
    }
    const WorkstationDescription description = DriveC(argv[1]);
    HostDosFiles dos(description);
    HeapAllocator allocator;
    RealClock clock;
    StdConsoleOutput out;
    SharedState shared;
    StderrReporter reporter(shared);
    StartupTrace trace(out);
    const MemoryHalt halt = [] { std::fprintf(stderr, "Out of memory.\n"); };
    DriveTable table(dos, allocator, halt);
    MappedDriveServerPaths shell(description);
    Drives drives(shared, dos, table, shell, reporter, allocator, halt);
    FileAccess files(shared, dos, drives, reporter, clock, [](int) { return 0; });
    TextFiles textFiles(shared, dos, files, reporter, trace);
    LogFileReader reader(shared, dos, textFiles, reporter, allocator);

    std::unique_ptr<LogReader> log;
    if (!reader.OpenLogReader(log, Text("C:\\") + Text(argv[2]))) return 1;
    TextPage page;
    ShowPage(*log, std::max(1, log->LineCount() - 15), page);
    std::string last;
    for (int column = 2; column <= 79; ++column) last.push_back(static_cast<char>(page.Char(column, 21)));
    std::printf("%u\n%s\n", log->LineCount(), last.c_str());
    return 0;
}
