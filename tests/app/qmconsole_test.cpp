// The built qmconsole binary, started without a terminal.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <string>

#include "support/tempdir.h"

namespace qm::testing {
namespace {

std::string BinaryBesideThisTest(const std::string& name) {
    char buffer[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return name;
    return (std::filesystem::path(std::string(buffer, static_cast<std::size_t>(n))).parent_path() / name).string();
}

struct ProgramRun {
    int status = -1;
    std::string out, err;
};

// Runs the program with QM_WORKSTATION set, standard input from /dev/null and the
// output streams into files: no terminal anywhere.
ProgramRun RunWithWorkstation(const TempDir& tmp, const std::string& workstation) {
    const std::string program = BinaryBesideThisTest("qmconsole");
    const std::string outPath = tmp / "stdout", errPath = tmp / "stderr";
    pid_t pid = ::fork();
    if (pid == 0) {
        int in = ::open("/dev/null", O_RDONLY);
        int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::setenv("QM_WORKSTATION", workstation.c_str(), 1);
        ::unsetenv("TERM");
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ProgramRun run;
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = tmp.Read("stdout");
    run.err = tmp.Read("stderr");
    return run;
}

TEST(Qmconsole, MalformedWorkstationLineExitsWithTwoAndNamesFileAndLine) {
    TempDir tmp;
    tmp.MakeDir("c");
    tmp.Write("ws.txt", "drive C: " + (tmp / "c") + "\nhome C:\\\nfrobnicate everything\n");
    const ProgramRun run = RunWithWorkstation(tmp, tmp / "ws.txt");
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(tmp / "ws.txt:3:"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");  // nothing reached the terminal side
}

TEST(Qmconsole, MissingProgramDirectoryExitsWithTwo) {
    TempDir tmp;
    tmp.MakeDir("c");
    tmp.Write("ws.txt", "drive C: " + (tmp / "c") + "\nhome C:\\QM\n");
    const ProgramRun run = RunWithWorkstation(tmp, tmp / "ws.txt");
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("C:\\QM"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace qm::testing
