#include "platform/hostchildprogram.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include "host/spawnsetup.h"
#include "wire/uppercase.h"

extern char** environ;

namespace qm {
namespace {

int DosErrorOf(int error) {
    switch (error) {
        case ENOENT: return 2;
        case ENOTDIR: return 3;
        case EMFILE: return 4;
        case EACCES:
        case EPERM: return 5;
        case ENOMEM: return 8;
        case ENOEXEC: return 11;  // invalid format
        default: return 31;       // general failure
    }
}


// Gives the terminal to the child for as long as this lives, and takes it back
// (foreground process group and modes) however the child ended.
class Handover {
public:
    explicit Handover(Terminal* terminal) : terminal_(terminal) {
        if (terminal_) terminal_->Suspend();
    }
    ~Handover() {
        if (terminal_) terminal_->Resume();
    }
    Handover(const Handover&) = delete;
    Handover& operator=(const Handover&) = delete;

private:
    Terminal* terminal_;
};

// While the child runs, the keyboard's signals are the child's: the console ignores
// them, as system(3) does. The child gets them back as they were before.
class KeyboardSignalsIgnored {
public:
    KeyboardSignalsIgnored() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGINT, &ignore, &interrupt_);
        sigaction(SIGQUIT, &ignore, &quit_);
    }
    ~KeyboardSignalsIgnored() {
        sigaction(SIGINT, &interrupt_, nullptr);
        sigaction(SIGQUIT, &quit_, nullptr);
    }
    KeyboardSignalsIgnored(const KeyboardSignalsIgnored&) = delete;
    KeyboardSignalsIgnored& operator=(const KeyboardSignalsIgnored&) = delete;

    // The signals the child must have at their default action.
    sigset_t ForChild() const {
        sigset_t set;
        sigemptyset(&set);
        if (interrupt_.sa_handler != SIG_IGN) sigaddset(&set, SIGINT);
        if (quit_.sa_handler != SIG_IGN) sigaddset(&set, SIGQUIT);
        return set;
    }

private:
    struct sigaction interrupt_ {};
    struct sigaction quit_ {};
};

}  // namespace

int HostChildProgram::HostFile(const std::string& dosName, std::string& hostPath) {
    if (UpperAscii(dosName) == "C:\\COMMAND.COM") {
        hostPath = shell_;
        return 0;
    }
    return dos_.HostPath(dosName, hostPath);
}

// The host directory of the DOS current directory: a child starts where DOS would
// have it. Empty when that cannot be had (the child then starts where the console runs).
std::string HostChildProgram::CurrentHostDirectory() {
    const char drive = dos_.CurrentDrive();
    std::string directory, hostPath;
    if (dos_.CurrentDirectory(drive, directory) != 0) return {};
    if (dos_.HostPath(std::string(1, drive) + ":\\" + directory, hostPath) != 0) return {};
    return hostPath;
}

ChildOutcome HostChildProgram::Run(const ChildRequest& request) {
    ChildOutcome outcome;
    std::string program, input, output;
    if ((outcome.startError = HostFile(request.program, program)) != 0) return outcome;
    if (!request.input.empty() && (outcome.startError = dos_.HostPath(request.input, input)) != 0) return outcome;
    if (!request.output.empty() && (outcome.startError = dos_.HostPath(request.output, output)) != 0) return outcome;
    const std::string directory = CurrentHostDirectory();

    const int foreground = terminal_ ? terminal_->ForegroundDescriptor() : -1;
    host::SpawnFileActions actions;
    if (!actions.ok() || (!input.empty() && !actions.Open(0, input, O_RDONLY)) ||
        (!output.empty() && !actions.Open(1, output, O_WRONLY | O_APPEND)) ||
        (!directory.empty() && !actions.ChangeDirectory(directory)) ||
        (foreground >= 0 && !actions.TakeTerminal(foreground))) {
        outcome.startError = 8;
        return outcome;
    }
    std::vector<std::string> words;
    words.push_back(program);
    words.insert(words.end(), request.arguments.begin(), request.arguments.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    Handover handover(terminal_);
    KeyboardSignalsIgnored ignored;
    host::SpawnAttributes attributes;
    if (!attributes.Set(ignored.ForChild(), true)) {
        outcome.startError = 8;
        return outcome;
    }
    pid_t pid = 0;
    const int error = posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), environ);
    if (error != 0) {
        outcome.startError = DosErrorOf(error);
        return outcome;
    }
    int status = 0;
    for (;;) {
        if (waitpid(pid, &status, foreground >= 0 ? WUNTRACED : 0) < 0) {
            if (errno == EINTR) continue;
            outcome.startError = 31;
            return outcome;
        }
        if (!WIFSTOPPED(status)) break;
        // Stopped (Ctrl-Z in a program without job control): nobody else could go on
        // with it, so it goes on, the terminal its own again.
        terminal_->GiveForegroundTo(pid);
        kill(-pid, SIGCONT);
    }
    if (WIFEXITED(status))
        outcome.exitCode = static_cast<std::uint16_t>(WEXITSTATUS(status) & 0xFF);
    else if (WIFSIGNALED(status))
        outcome.exitCode = static_cast<std::uint16_t>(0x100 | (WTERMSIG(status) & 0xFF));
    return outcome;
}

}  // namespace qm
