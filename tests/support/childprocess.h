#pragma once
// A built program of this project run as a child process without a terminal: standard
// input from /dev/null, its output streams into files, killed when it outlives its time.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/tempdir.h"

namespace qm::testing {

inline std::string BinaryBesideThisTest(const std::string& name) {
    char buffer[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return name;
    return (std::filesystem::path(std::string(buffer, static_cast<std::size_t>(n))).parent_path() / name).string();
}

struct ProgramRun {
    int status = -1;        // the exit status; -1 when it ended on a signal or was killed
    bool timedOut = false;  // still running at the time limit, so killed
    std::string out, err;
};

// Runs the program beside the test binary with the arguments and the environment
// variables given (a value of nullptr unsets one); stdout and stderr land in tmp.
inline ProgramRun RunProgram(const TempDir& tmp, const std::string& name, const std::vector<std::string>& arguments,
                             const std::vector<std::pair<std::string, const char*>>& environment,
                             std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const std::string program = BinaryBesideThisTest(name);
    const std::string outPath = tmp / "stdout", errPath = tmp / "stderr";
    std::vector<std::string> args{program};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        int in = ::open("/dev/null", O_RDONLY);
        int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        for (const auto& [variable, value] : environment) {
            if (value) ::setenv(variable.c_str(), value, 1);
            else ::unsetenv(variable.c_str());
        }
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ProgramRun run;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            run.timedOut = true;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    run.status = !run.timedOut && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = tmp.Read("stdout");
    run.err = tmp.Read("stderr");
    return run;
}

// qmserver beside the test, run with a description file and its stderr into a file; the
// ready line is read at the start, and SIGTERM stops it at the end unless Stop did.
class QmServerChild {
public:
    QmServerChild(const std::string& config, const std::string& errPath) {
        const std::string program = BinaryBesideThisTest("qmserver");
        int out[2];
        if (::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(err, 2);
            ::execl(program.c_str(), "qmserver", "--config", config.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') readyLine_ += c;
        ::close(out[0]);
    }
    ~QmServerChild() { Stop(); }
    QmServerChild(const QmServerChild&) = delete;
    QmServerChild& operator=(const QmServerChild&) = delete;

    pid_t Pid() const { return pid_; }
    // Empty when it ended before it was ready.
    const std::string& ReadyLine() const { return readyLine_; }
    // SIGTERM and the wait; the exit status, -1 when it ended otherwise.
    int Stop() {
        if (pid_ <= 0) return status_;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return status_;
    }

private:
    pid_t pid_ = -1;
    int status_ = -1;
    std::string readyLine_;
};

}  // namespace qm::testing
