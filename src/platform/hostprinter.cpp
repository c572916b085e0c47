/*
 * Sends print jobs either to a file or into the standard input of a spawned command, and reports
 * failures as small DOS-style codes with 0 for success. Status only probes the target, while Open
 * starts a job and Write starts one itself if none is running. A job lives in two fields: fd_ is
 * the open file or the pipe's write end, and child_ is set only when a command is fed. Close ends
 * the job and resets both, so the next Write begins a new one.
 */
#include "platform/hostprinter.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "host/spawnsetup.h"

extern char** environ;

namespace qm {
namespace {

constexpr int kFileNotFound = 2, kPathNotFound = 3, kAccessDenied = 5, kOutOfPaper = 28, kWriteFault = 29;

// ENOENT becomes path-not-found because the file is opened with O_CREAT, so a missing name is
// created and only a missing directory fails this way. Open handles the ENOENT of a spawn itself.
int OpenErrorCode(int error) {
    switch (error) {
        case ENOENT: return kPathNotFound;
        case EACCES:
        case EPERM:
        case EROFS: return kAccessDenied;
        default: return kWriteFault;
    }
}

bool IsRunnable(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The program that posix_spawnp would run: a name with a slash as it stands, else the
// first runnable one along PATH.
bool CommandExists(const std::string& program) {
    if (program.empty()) return false;
    if (program.find('/') != std::string::npos) return IsRunnable(program);
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        // For "/bin::/usr/bin" the passes try "/bin", then "." and then "/usr/bin"; with no colon
        // left, substr takes the whole rest and the loop ends after that candidate.
        const std::size_t colon = rest.find(':');
        // An empty entry is the working directory.
        const std::string_view dir = colon == 0 || rest.empty() ? std::string_view(".") : rest.substr(0, colon);
        std::string candidate(dir);
        candidate += '/';
        candidate += program;
        if (IsRunnable(candidate)) return true;
        if (colon == std::string_view::npos) return false;
        rest.remove_prefix(colon + 1);
    }
}

bool FileCanBeAppended(const std::string& file) {
    // Without O_CREAT the probe leaves no empty file behind, and O_NONBLOCK keeps it from hanging
    // on a FIFO that has no reader.
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    if (errno != ENOENT) return false;
    const std::filesystem::path parent = std::filesystem::path(file).parent_path();
    const std::filesystem::path dir = parent.empty() ? std::filesystem::path(".") : parent;
    return ::access(dir.c_str(), W_OK | X_OK) == 0;
}

// Writing into a pipe whose reader has gone must give a write fault, not end the
// program: SIGPIPE is held back for the write and a pending one is taken away.
class SigPipeHeld {
public:
    SigPipeHeld() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    }
    ~SigPipeHeld() {
        sigset_t pending;
        sigpending(&pending);
        // The pending signal must be taken before the old mask returns, or it would be delivered
        // at that moment. The zero timeout keeps this from waiting.
        if (sigismember(&pending, SIGPIPE)) {
            const timespec none{0, 0};
            sigtimedwait(&pipe_, nullptr, &none);
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigPipeHeld(const SigPipeHeld&) = delete;
    SigPipeHeld& operator=(const SigPipeHeld&) = delete;

private:
    sigset_t pipe_, old_;
};

}  // namespace

HostPrinter::~HostPrinter() { Close(); }

void HostPrinter::SetTarget(PrinterTarget target) {
    Close();
    target_ = std::move(target);
}

std::uint8_t HostPrinter::Status() {
    // A file wins over a command when both are set, in the same order as Open.
    if (!target_.file.empty()) return FileCanBeAppended(target_.file) ? kPrinterReady : kPrinterNotReady;
    if (!target_.command.empty()) return CommandExists(target_.command.front()) ? kPrinterReady : kPrinterNotReady;
    return kPrinterNotReady;
}

int HostPrinter::Open() {
    if (fd_ >= 0) return 0;
    if (!target_.file.empty()) {
        fd_ = ::open(target_.file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
        return fd_ >= 0 ? 0 : OpenErrorCode(errno);
    }
    if (target_.command.empty()) return kWriteFault;

    int ends[2];
    // Close-on-exec keeps the write end out of the command; if it held a copy, it would never see
    // end of input and Close would wait forever.
    if (::pipe2(ends, O_CLOEXEC) != 0) return kWriteFault;
    host::SpawnFileActions actions;
    host::SpawnAttributes attributes;
    // The command's own output would land on the console's screen.
    if (!actions.Duplicate(ends[0], 0) || !actions.Open(1, "/dev/null", O_WRONLY) ||
        !actions.Open(2, "/dev/null", O_WRONLY) || !attributes.SetAllDefault(false)) {
        ::close(ends[0]);
        ::close(ends[1]);
        return kWriteFault;
    }

    std::vector<char*> argv;
    for (auto& word : target_.command) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp returns the error number instead of setting errno. The parent then drops its
    // read end, so that a write fails once the command has gone.
    const int failed = posix_spawnp(&pid, argv[0], actions.get(), attributes.get(), argv.data(), environ);
    ::close(ends[0]);
    if (failed != 0) {
        ::close(ends[1]);
        return failed == ENOENT ? kFileNotFound : OpenErrorCode(failed);
    }
    fd_ = ends[1];
    child_ = pid;
    return 0;
}

int HostPrinter::Write(std::string_view bytes) {
    if (fd_ < 0) {
        const int code = Open();
        if (code != 0) return code;
    }
    SigPipeHeld held;
    // A pipe may take only part of the bytes, so the loop goes on with the rest. A failure leaves
    // the job open until Close.
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno == ENOSPC ? kOutOfPaper : kWriteFault;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

int HostPrinter::Close() {
    int code = 0;
    if (fd_ >= 0) {
        // A close error counts only for a file; for a command the exit status below decides.
        // Closing comes before waiting, since the command may read until end of input.
        if (::close(fd_) != 0 && child_ < 0) code = kWriteFault;
        fd_ = -1;
    }
    if (child_ > 0) {
        int status = 0;
        pid_t r;
        do r = ::waitpid(child_, &status, 0);
        while (r < 0 && errno == EINTR);
        if (r != child_ || !WIFEXITED(status) || WEXITSTATUS(status) != 0) code = kWriteFault;
        child_ = -1;
    }
    return code;
}

}  // namespace qm
