/*
 * These tests run ProgramRunner against the fixture's temporary drive C:, first with a recording
 * child that shows what would be started, then with real host programs in place of the shell.
 * Results come back through the shared IoError and the runner's ChildExitCode.
 */
#include "swap/programrunner.h"

#include <gtest/gtest.h>

#include <string>

#include "files/dosfilepaths.h"
#include "platform/hostchildprogram.h"
#include "platform/testing/recordingchildprogram.h"
#include "support/recipientsfixture.h"

namespace qm::testing {
namespace {

// The base is constructed first, so disk and description exist when the members use them. The
// runner comes last because it is built from paths and recording.
struct RunnerTest : RecipientsBase, ::testing::Test {
    DosFilePaths paths{disk->dos, description};
    RecordingChildProgram recording;
    ProgramRunner runner{k.shared, disk->files, paths, k.input, k.t.mouse, recording, k.trace};
};

TEST_F(RunnerTest, ProgramNamesAreResolvedAsDosFindsThem) {
    tmp.Write("c/EDIT.COM", "");
    tmp.Write("c/qm/TOOL.EXE", "");  // the program directory is the PATH
    struct Case {
        const char* given;
        const char* started;
    };
    // "edit" is found in the current directory and only gains its extension, while "tool" is found
    // in C:\QM and gets the full path. Names that match no file come back as given.
    for (auto c : {Case{"c:\\command.com", "c:\\command.com"}, Case{"edit", "edit.COM"},
                   Case{"tool", "C:\\QM\\TOOL.EXE"}, Case{"absent", "absent"}, Case{"x.bat", "x.bat"}}) {
        EXPECT_EQ(runner.ResolveProgram(c.given), c.started) << c.given;
    }
}

TEST_F(RunnerTest, OutcomeOfTheChildIsInIoErrorAndChildExitCode) {
    // The first number is the start error that ends up in IoError, the second the exit code.
    recording.outcome = {0, 0x0103};
    runner.RunProgram("c:\\command.com", "");
    ASSERT_EQ(recording.requests.size(), 1u);
    EXPECT_EQ(recording.requests[0].program, "c:\\command.com");
    EXPECT_TRUE(recording.requests[0].arguments.empty());
    EXPECT_EQ(k.shared.IoError, 0);
    EXPECT_EQ(runner.ChildExitCode, 0x0103);

    recording.outcome = {2, 0};
    runner.RunProgram("absent", "/a  b");
    // The double space separates two arguments and does not produce an empty one between them.
    EXPECT_EQ(recording.requests[1].arguments, (std::vector<std::string>{"/a", "b"}));
    EXPECT_EQ(k.shared.IoError, 2);
}

TEST_F(RunnerTest, RedirectedOutputIsCreatedAndHandedToTheChild) {
    // The old contents show that the file is emptied, since it must read back as "" after the run.
    tmp.Write("c/OUT.TXT", "old contents");
    runner.RedirectOutput = "C:\\OUT.TXT";
    runner.RedirectInput = "C:\\MISSING.TXT";  // cannot be had: the console's own input
    runner.RunProgram("c:\\command.com", "");
    EXPECT_EQ(recording.requests[0].output, "C:\\OUT.TXT");
    EXPECT_EQ(recording.requests[0].input, "");
    EXPECT_EQ(tmp.Read("c/OUT.TXT"), "");
    EXPECT_EQ(k.shared.IoError, 0);
}

TEST_F(RunnerTest, RealChildRunsWithoutATerminalAndReportsItsExitCode) {
    struct Case {
        const char* shell;
        int startError;
        std::uint16_t exitCode;
    };
    // All cases share one IoError, so each run has to set it anew. A shell that can't be started
    // gives error 2 and exit code 0.
    for (auto c : {Case{"/bin/true", 0, 0}, Case{"/bin/false", 0, 1}, Case{"/nonexistent/shell", 2, 0}}) {
        HostChildProgram host(nullptr, this->disk->host, c.shell);
        ProgramRunner real(k.shared, disk->files, paths, k.input, k.t.mouse, host, k.trace);
        real.RunProgram("c:\\command.com", "");
        EXPECT_EQ(k.shared.IoError, c.startError) << c.shell;
        EXPECT_EQ(real.ChildExitCode, c.exitCode) << c.shell;
    }
}

TEST_F(RunnerTest, RealChildWritesIntoTheRedirectedOutput) {
    // echo prints its arguments joined by single spaces, so the file shows exactly what the child
    // received: "hello  world" was split into two words.
    HostChildProgram host(nullptr, this->disk->host, "/bin/echo");
    ProgramRunner real(k.shared, disk->files, paths, k.input, k.t.mouse, host, k.trace);
    real.RedirectOutput = "C:\\OUT.TXT";
    real.RunProgram("c:\\command.com", "hello  world");
    EXPECT_EQ(tmp.Read("c/OUT.TXT"), "hello world\n");
}

}  // namespace
}  // namespace qm::testing
