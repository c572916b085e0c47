#pragma once
// Built programs of this project run as child processes of a test: one run to its end
// without a terminal (RunProgram), and qmserver kept running while the test talks to it
// (QmServerChild). Standard input comes from /dev/null; nothing outlives the test.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "host/uniquefd.h"
#include "support/tempdir.h"

extern char** environ;

namespace qm::testing {

inline std::string BinaryBesideThisTest(const std::string& name) {
    char buffer[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return name;
    return (std::filesystem::path(std::string(buffer, static_cast<std::size_t>(n))).parent_path() / name).string();
}

// Changes to the test's environment for a child: a value of nullptr unsets the variable.
using ChildEnvironment = std::vector<std::pair<std::string, const char*>>;

// How a child ended.
struct ChildEnd {
    int status = -1;        // the exit status; -1 when it ended on a signal or was killed
    bool timedOut = false;  // still running at the time limit, so killed
    std::chrono::steady_clock::duration took{};  // from the start of the wait to the end
};

namespace detail {

inline std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (auto& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// The program beside the test started with the arguments and environment changes given,
// its standard input, output and error on the descriptors given (which the caller still
// owns). Everything the child needs is made before the fork, so it only moves descriptors
// and execs. -1 when no process could be made.
inline pid_t StartBesideThisTest(const std::string& name, const std::vector<std::string>& arguments,
                                 const ChildEnvironment& changes, const std::array<int, 3>& streams) {
    std::vector<std::string> args{BinaryBesideThisTest(name)};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
    for (const auto& [variable, value] : changes) {
        const std::string prefix = variable + "=";
        std::erase_if(environment, [&](const std::string& entry) { return entry.rfind(prefix, 0) == 0; });
        if (value) environment.push_back(prefix + value);
    }
    std::vector<char*> argv = Pointers(args), envp = Pointers(environment);
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (int target = 0; target < 3; ++target) {
            // dup2 onto itself would keep close-on-exec.
            if (streams[target] == target) ::fcntl(target, F_SETFD, 0);
            else ::dup2(streams[target], target);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

inline int OpenToWrite(const std::string& path, int flags) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0600);
}

}  // namespace detail

// Waits for the end of a child of the test up to the limit, then kills it.
inline ChildEnd AwaitChild(pid_t pid, std::chrono::milliseconds limit) {
    ChildEnd end;
    int status = 0;
    const auto begun = std::chrono::steady_clock::now();
    const auto deadline = begun + limit;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            end.timedOut = true;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    end.took = std::chrono::steady_clock::now() - begun;
    end.status = !end.timedOut && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return end;
}

struct ProgramRun : ChildEnd {
    std::string out, err;
};

// Runs the program beside the test binary with the arguments and the environment changes
// given to its end, killed at the time limit; stdout and stderr land in tmp.
inline ProgramRun RunProgram(const TempDir& tmp, const std::string& name, const std::vector<std::string>& arguments,
                             const ChildEnvironment& environment,
                             std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const host::UniqueFd in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const host::UniqueFd out(detail::OpenToWrite(tmp / "stdout", O_TRUNC));
    const host::UniqueFd err(detail::OpenToWrite(tmp / "stderr", O_TRUNC));
    ProgramRun run;
    const pid_t pid = detail::StartBesideThisTest(name, arguments, environment, {in.Get(), out.Get(), err.Get()});
    if (pid > 0) static_cast<ChildEnd&>(run) = AwaitChild(pid, limit);
    run.out = tmp.Read("stdout");
    run.err = tmp.Read("stderr");
    return run;
}

// qmserver beside the test, run on a description file until the test stops it. Its ready
// line is read from its stdout at the start; its stderr is appended to a file, so a server
// started again on the same description and state adds its lines to those of the run before.
// A server still running at the end is killed, so a failing test never hangs the suite.
class QmServerChild {
public:
    QmServerChild(const std::string& config, std::string errPath, const ChildEnvironment& environment = {})
        : errPath_(std::move(errPath)) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        const host::UniqueFd readEnd(out[0]);
        host::UniqueFd writeEnd(out[1]);
        const host::UniqueFd in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        const host::UniqueFd err(detail::OpenToWrite(errPath_, O_APPEND));
        pid_ = detail::StartBesideThisTest("qmserver", {"--config", config}, environment,
                                           {in.Get(), writeEnd.Get(), err.Get()});
        if (pid_ <= 0) return;
        writeEnd.Reset();  // only the server holds it now, so its end is seen as the end of the pipe
        ReadReadyLine(readEnd.Get());
    }
    ~QmServerChild() { Stop(SIGKILL); }
    QmServerChild(const QmServerChild&) = delete;
    QmServerChild& operator=(const QmServerChild&) = delete;

    pid_t Pid() const { return pid_; }
    // Empty when it ended, or was silent for half a minute, before it was ready.
    const std::string& ReadyLine() const { return readyLine_; }
    // The ports of the ready line "ready NAME ncp=127.0.0.1:PORT nlm=127.0.0.1:PORT"; 0
    // without such a line.
    std::uint16_t NcpPort() const { return ReadyPort(1); }
    std::uint16_t NlmPort() const { return ReadyPort(2); }
    // What it has written to stderr so far.
    std::string Log() const {
        std::ifstream in(errPath_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Waits until the log holds the text; false after the time.
    bool WaitForLog(std::string_view text, std::chrono::milliseconds within) const {
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (Log().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    // Sends the signal and waits for the end up to the limit; a server still there then is
    // killed. Once it has ended, the same end again.
    ChildEnd Stop(int signal = SIGTERM, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        if (pid_ <= 0) return end_;
        ::kill(pid_, signal);
        return Wait(limit);
    }
    // Waits for it to end by itself up to the limit; a server still there then is killed.
    ChildEnd Wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        if (pid_ <= 0) return end_;
        end_ = AwaitChild(pid_, limit);
        pid_ = -1;
        return end_;
    }

private:
    void ReadReadyLine(int fd) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd readable{fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) break;
            char c = 0;
            if (::read(fd, &c, 1) != 1 || c == '\n') return;
            readyLine_ += c;
        }
        readyLine_.clear();
    }
    std::uint16_t ReadyPort(int which) const {
        static const std::regex ready(R"(ready \S+ ncp=127\.0\.0\.1:(\d+) nlm=127\.0\.0\.1:(\d+))");
        std::smatch m;
        if (!std::regex_match(readyLine_, m, ready)) return 0;
        return static_cast<std::uint16_t>(std::stoi(m[which]));
    }

    std::string errPath_;
    pid_t pid_ = -1;
    ChildEnd end_;
    std::string readyLine_;
};

}  // namespace qm::testing
