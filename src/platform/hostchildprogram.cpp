#include "platform/hostchildprogram.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cctype>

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

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Gives the terminal to the child for as long as this lives.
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

class FileActions {
public:
    FileActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
    ~FileActions() {
        if (ok_) posix_spawn_file_actions_destroy(&actions_);
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    bool Open(int fd, const std::string& path, int flags) {
        return ok_ && posix_spawn_file_actions_addopen(&actions_, fd, path.c_str(), flags, 0) == 0;
    }
    bool ok() const { return ok_; }
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
    bool ok_ = false;
};

}  // namespace

int HostChildProgram::HostFile(const std::string& dosName, std::string& hostPath) {
    if (Upper(dosName) == "C:\\COMMAND.COM") {
        hostPath = shell_;
        return 0;
    }
    return dos_.HostPath(dosName, hostPath);
}

ChildOutcome HostChildProgram::Run(const ChildRequest& request) {
    ChildOutcome outcome;
    std::string program, input, output;
    if ((outcome.startError = HostFile(request.program, program)) != 0) return outcome;
    if (!request.input.empty() && (outcome.startError = dos_.HostPath(request.input, input)) != 0) return outcome;
    if (!request.output.empty() && (outcome.startError = dos_.HostPath(request.output, output)) != 0) return outcome;

    FileActions actions;
    if (!actions.ok() || (!input.empty() && !actions.Open(0, input, O_RDONLY)) ||
        (!output.empty() && !actions.Open(1, output, O_WRONLY | O_APPEND))) {
        outcome.startError = 8;
        return outcome;
    }
    std::vector<std::string> words;
    words.push_back(program);
    words.insert(words.end(), request.arguments.begin(), request.arguments.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    Handover handover(terminal_);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ);
    if (error != 0) {
        outcome.startError = DosErrorOf(error);
        return outcome;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            outcome.startError = 31;
            return outcome;
        }
    }
    if (WIFEXITED(status))
        outcome.exitCode = static_cast<std::uint16_t>(WEXITSTATUS(status) & 0xFF);
    else if (WIFSIGNALED(status))
        outcome.exitCode = static_cast<std::uint16_t>(0x100 | (WTERMSIG(status) & 0xFF));
    return outcome;
}

}  // namespace qm
