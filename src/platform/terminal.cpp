#include "platform/terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/codepages.h"
#include "platform/programexit.h"
#include "platform/terminfo.h"

namespace qm {
namespace {

// Mouse reporting where the description has no string for it: the xterm convention of
// presses, releases and motion in the SGR encoding.
constexpr std::string_view kMouseOn = "\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1006h";
constexpr std::string_view kMouseOff = "\x1b[?1006l\x1b[?1003l\x1b[?1002l\x1b[?1000l";
// The description's mouse string reports buttons only; motion is asked for beside it.
constexpr std::string_view kMotionOn = "\x1b[?1003h";
constexpr std::string_view kMotionOff = "\x1b[?1003l";
constexpr std::string_view kNotice = "Make the terminal at least 80 x 25";

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTERM, SIGINT, SIGHUP};
constexpr int kFatalCount = sizeof kFatalSignals / sizeof kFatalSignals[0];

// What a signal handler needs to give the terminal back. A handler can reach nothing
// but statics, so this is the one piece of process-wide state of the terminal; only
// one terminal is taken over at a time.
struct SignalRestore {
    volatile sig_atomic_t active = 0;
    int input = 0;
    int output = 1;
    termios saved{};
    char leave[128] = {};
    std::size_t leaveLength = 0;
    volatile sig_atomic_t wakeFd = -1;
    struct sigaction previous[kFatalCount] = {};
    struct sigaction previousWinch = {};
};
SignalRestore restore;
bool faultsReportedElsewhere = false;

bool IsFault(int sig) { return sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL || sig == SIGABRT; }

void WriteAll(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                pollfd p{fd, POLLOUT, 0};
                poll(&p, 1, 100);
                continue;
            }
            return;
        }
        data += n;
        length -= static_cast<std::size_t>(n);
    }
}

void OnFatalSignal(int sig) {
    RestoreTerminalAfterSignal();
    for (int i = 0; i < kFatalCount; ++i) {
        if (kFatalSignals[i] == sig) sigaction(sig, &restore.previous[i], nullptr);
    }
    raise(sig);
}

void OnResize(int) {
    int saved = errno;
    int fd = restore.wakeFd;
    if (fd >= 0) {
        char b = 'w';
        [[maybe_unused]] ssize_t n = write(fd, &b, 1);
    }
    errno = saved;
}

void InstallHandlers() {
    for (int i = 0; i < kFatalCount; ++i) {
        struct sigaction old {};
        sigaction(kFatalSignals[i], nullptr, &old);
        restore.previous[i] = old;
        if (old.sa_handler == SIG_IGN) continue;  // e.g. SIGHUP under nohup stays ignored
        // The fatal error report, when installed, keeps the faults; it gives the
        // terminal back through RestoreTerminalAfterSignal itself.
        if (faultsReportedElsewhere && IsFault(kFatalSignals[i])) continue;
        struct sigaction sa {};
        sa.sa_handler = OnFatalSignal;
        sigemptyset(&sa.sa_mask);
        sigaction(kFatalSignals[i], &sa, nullptr);
    }
    struct sigaction sa {};
    sa.sa_handler = OnResize;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &sa, &restore.previousWinch);
}

void RemoveHandlers() {
    for (int i = 0; i < kFatalCount; ++i) sigaction(kFatalSignals[i], &restore.previous[i], nullptr);
    sigaction(SIGWINCH, &restore.previousWinch, nullptr);
}

std::uint64_t Elapsed(Clock& clock, std::uint64_t since) {
    std::uint64_t now = clock.Milliseconds();
    return now > since ? now - since : 0;
}

}  // namespace

void RestoreTerminalAfterSignal() noexcept {
    if (!restore.active) return;
    restore.active = 0;
    WriteAll(restore.output, restore.leave, restore.leaveLength);
    tcsetattr(restore.input, TCSANOW, &restore.saved);
}

Terminal::Terminal(Clock& clock, const Environment& environment, TerminalFiles files)
    : clock_(clock),
      files_(files),
      type_(environment.Variable("TERM").value_or("")),
      caps_(LookUpTerminal(type_)),
      painter_(caps_) {
    auto noColor = environment.Variable("NO_COLOR");
    colors_ = caps_.colors >= 8 && !(noColor && !noColor->empty());
    sixteenColors_ = caps_.colors >= 16;
    mouseSupported_ = caps_.mouse;
}

std::string Terminal::MouseOn() const {
    if (caps_.mouseReporting.empty()) return std::string(kMouseOn);
    return WithParameters(caps_.mouseReporting, 1) + std::string(kMotionOn);
}

std::string Terminal::MouseOff() const {
    if (caps_.mouseReporting.empty()) return std::string(kMouseOff);
    return std::string(kMotionOff) + WithParameters(caps_.mouseReporting, 0);
}

std::string Terminal::LeaveSequence() const {
    std::string leave = caps_.plain + caps_.cursorStyleReset + caps_.wrapOn + caps_.cursorNormal + caps_.leaveScreen;
    if (mouseWanted_) leave = MouseOff() + leave;
    return leave;
}

void Terminal::RequireFullScreenTerminal() {
    std::string why;
    if (type_.empty()) {
        why = "qmconsole: TERM is not set; the full screen needs the terminal's type\n";
    } else if (!caps_.known) {
        why = "qmconsole: the terminal type '" + type_ + "' is not known to terminfo\n";
    } else if (!caps_.CanAddressCursor()) {
        why = "qmconsole: the terminal type '" + type_ + "' cannot address the cursor\n";
    } else {
        return;
    }
    WriteAll(files_.error, why.data(), why.size());
    EndProgram(2);
}

Terminal::~Terminal() {
    if (takenOver_) {
        if (!suspended_) Leave();
        RemoveHandlers();
        restore.active = 0;
        restore.wakeFd = -1;
    }
    if (wakeRead_ >= 0) close(wakeRead_);
    if (wakeWrite_ >= 0) close(wakeWrite_);
}

void Terminal::Send(std::string_view bytes) {
    WriteAll(files_.output, bytes.data(), bytes.size());
    bytesSent_ += bytes.size();
}

void Terminal::TakeOver() {
    if (!isatty(files_.input) || !isatty(files_.output)) {
        static constexpr char kWhy[] =
            "qmconsole: standard input and standard output must be a terminal for the full screen\n";
        WriteAll(files_.error, kWhy, sizeof kWhy - 1);
        EndProgram(2);
    }
    RequireFullScreenTerminal();
    if (restore.active) {
        static constexpr char kBusy[] = "qmconsole: the terminal is already in use by another screen\n";
        WriteAll(files_.error, kBusy, sizeof kBusy - 1);
        EndProgram(2);
    }
    tcgetattr(files_.input, &restore.saved);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        wakeRead_ = fds[0];
        wakeWrite_ = fds[1];
    }
    restore.input = files_.input;
    restore.output = files_.output;
    restore.wakeFd = wakeWrite_;

    const char* codeset = nl_langinfo(CODESET);
    bool utf8 = codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
    painter_.SetStyle({colors_, sixteenColors_, utf8});
    painter_.SetCodePage(codePage_);
    decoder_.SetUtf8(utf8);
    decoder_.SetCodePage(codePage_);

    InstallHandlers();
    takenOver_ = true;
    Enter();
}

void Terminal::Enter() {
    termios raw = restore.saved;
    cfmakeraw(&raw);
    raw.c_cc[VMIN] = 0;  // reads return at once with what is there
    raw.c_cc[VTIME] = 0;
    tcsetattr(files_.input, TCSANOW, &raw);
    Send(caps_.enterScreen + caps_.wrapOff + caps_.cursorHidden + caps_.plain + caps_.clearScreen);
    if (mouseWanted_) Send(MouseOn());
    KeepLeaveSequenceForSignals();
    restore.active = 1;
    painter_.Invalidate();
    noticeShown_ = false;
    QuerySize();
}

void Terminal::Leave() {
    restore.active = 0;
    Send(LeaveSequence());
    tcsetattr(files_.input, TCSADRAIN, &restore.saved);
}

// A signal handler cannot build strings: the bytes that give the terminal back wait for
// it ready made.
void Terminal::KeepLeaveSequenceForSignals() {
    restore.active = 0;
    std::string leave = LeaveSequence();
    restore.leaveLength = std::min(leave.size(), sizeof restore.leave);
    std::memcpy(restore.leave, leave.data(), restore.leaveLength);
}

void Terminal::Suspend() {
    if (suspended_) return;
    ownedForeground_ = ForegroundDescriptor() >= 0;
    if (takenOver_) Leave();
    suspended_ = true;
}

void Terminal::Resume() {
    if (!suspended_) return;
    if (ownedForeground_) GiveForegroundTo(getpgrp());
    suspended_ = false;
    if (!takenOver_) return;
    Enter();
    if (hasPage_) Draw();
}

int Terminal::ForegroundDescriptor() const {
    if (hungUp_ || tcgetpgrp(files_.input) != getpgrp()) return -1;
    return files_.input;
}

// The console may be in the background when it does this (a child that was killed
// never gave the terminal back): SIGTTOU would stop it, so that is blocked meanwhile.
void Terminal::GiveForegroundTo(pid_t group) {
    sigset_t ttou, old;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &old);
    tcsetpgrp(files_.input, group);
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

void Terminal::QuerySize() {
    winsize size{};
    if (ioctl(files_.output, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
        columns_ = size.ws_col;
        rows_ = size.ws_row;
    } else {
        columns_ = TextPage::kColumns;
        rows_ = TextPage::kRows;
    }
    painter_.SetTerminalRows(rows_);
}

void Terminal::Present(const TextPage& page) {
    if (!takenOver_) TakeOver();
    lastPage_ = page;
    hasPage_ = true;
    if (suspended_) return;
    Pump(0);
    Draw();
}

void Terminal::Draw() {
    if (!LargeEnough()) {
        if (!noticeShown_) {
            std::string notice = caps_.plain + caps_.clearScreen + WithParameters(caps_.cursorAddress, 0, 0) +
                                 caps_.cursorHidden;
            notice += kNotice.substr(0, static_cast<std::size_t>(std::max(columns_, 1)));
            Send(notice);
            noticeShown_ = true;
            painter_.Invalidate();
        }
        return;
    }
    noticeShown_ = false;
    Send(painter_.Paint(lastPage_));
}

void Terminal::Pump(int timeoutMs) {
    if (hungUp_) return;
    if (!takenOver_ || suspended_) {
        if (timeoutMs > 0) clock_.Sleep(static_cast<std::uint32_t>(timeoutMs));
        return;
    }
    pollfd fds[2] = {{files_.input, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    int count = wakeRead_ >= 0 ? 2 : 1;
    int ready = poll(fds, static_cast<nfds_t>(count), timeoutMs);
    if (ready > 0 && count == 2 && (fds[1].revents & POLLIN)) {
        char drain[64];
        while (read(wakeRead_, drain, sizeof drain) > 0) {
        }
        QuerySize();
        painter_.Invalidate();
        noticeShown_ = false;
        if (hasPage_) Draw();
    }
    // A hang-up, an error or a closed descriptor makes the input readable too: the read
    // then says which it is.
    if (ready > 0 && fds[0].revents != 0) {
        const bool hangUp = (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
        unsigned char buffer[256];
        for (;;) {
            ssize_t n = read(files_.input, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            // Raw reads return at once with what is there, so 0 after a full read is only
            // input drained (a paste of 256 or 512 bytes); the end of input is 0 where the
            // poll saw the hang-up, or an error other than "nothing yet" (EIO once the
            // terminal is gone).
            if ((n == 0 && hangUp) || (n < 0 && errno != EAGAIN)) {
                hungUp_ = true;
                break;
            }
            if (n <= 0) break;
            for (ssize_t i = 0; i < n; ++i) decoder_.Feed(buffer[i]);
            lastInputMs_ = clock_.Milliseconds();
            if (n < static_cast<ssize_t>(sizeof buffer)) break;
        }
    }
    if (decoder_.Pending() && Elapsed(clock_, lastInputMs_) >= kEscapeMs) decoder_.Expire();
    if (!LargeEnough()) DropUnseenInput();
    // Without anyone polling the mouse its reports are only the latest few.
    while (decoder_.mouse.size() > kMouseReportsKept) decoder_.mouse.pop_front();
}

// While the notice stands in for the page the user cannot see what a key would do.
void Terminal::DropUnseenInput() {
    bool dropped = !decoder_.keys.empty();
    for (const MouseReport& r : decoder_.mouse) dropped = dropped || r.kind == MouseReport::kPress;
    decoder_.keys.clear();
    decoder_.mouse.clear();
    if (dropped) RingBell();
}

// Ends the program as a hang-up would (SIGHUP ignored or not), but only where it waits
// for the user, never in the middle of writing a file.
void Terminal::EndIfHungUp() {
    if (hungUp_) EndProgram(128 + SIGHUP);
}

bool Terminal::KeyWaiting() {
    if (decoder_.keys.empty()) Pump(0);
    EndIfHungUp();
    return !decoder_.keys.empty();
}

std::uint8_t Terminal::ReadKey() {
    while (!KeyWaiting()) WaitForKey(1000);
    std::uint8_t b = decoder_.keys.front();
    decoder_.keys.pop_front();
    return b;
}

void Terminal::WaitForKey(std::uint32_t maxMs) {
    std::uint64_t start = clock_.Milliseconds();
    // Mouse reports that came during this wait end it too, so the caller's mouse poll sees
    // them at once; reports nobody reads (no mouse polling) must not end every wait.
    std::size_t mouseBefore = decoder_.mouse.size();
    for (;;) {
        if (!decoder_.keys.empty() || decoder_.mouse.size() > mouseBefore) return;
        if (mouseReportsLeft_ && !decoder_.mouse.empty()) return;
        std::uint64_t spent = Elapsed(clock_, start);
        if (spent >= maxMs) {
            Pump(0);
            EndIfHungUp();
            return;
        }
        std::uint64_t wait = maxMs - spent;
        if (decoder_.Pending()) {
            std::uint64_t quiet = Elapsed(clock_, lastInputMs_);
            wait = std::min<std::uint64_t>(wait, quiet >= kEscapeMs ? 0 : kEscapeMs - quiet);
        }
        Pump(static_cast<int>(wait));
        EndIfHungUp();
        if (!takenOver_ || suspended_) return;  // Pump slept the whole wait
    }
}

bool Terminal::Reset() {
    bool present = mouseSupported_ && isatty(files_.input) && isatty(files_.output);
    bool switchOn = present && !mouseWanted_ && takenOver_ && !suspended_;
    mouseWanted_ = present;
    if (switchOn) {
        Send(MouseOn());
        KeepLeaveSequenceForSignals();
        restore.active = 1;
    }
    // Where the pointer is becomes known again with its next movement.
    mouseState_ = MouseState{.placed = false};
    mouseReportsLeft_ = false;
    return present;
}

MouseState Terminal::Read() {
    if (decoder_.mouse.empty()) Pump(0);
    EndIfHungUp();
    // Reports are taken one button change at a time, and motion until the pointer enters
    // another band, so a quick click or a fast move is seen by the polls as it happened.
    // A button report is no movement: the pointer is where the last motion left it.
    const int startBand = mouseState_.placed ? mouseState_.y / 32 : -1;
    while (!decoder_.mouse.empty()) {
        MouseReport r = decoder_.mouse.front();
        decoder_.mouse.pop_front();
        if (r.kind == MouseReport::kPress || r.kind == MouseReport::kRelease) {
            bool down = r.kind == MouseReport::kPress;
            if (r.button == 0 || r.button == -1) mouseState_.left = down && r.button == 0;
            if (r.button == 1 || r.button == -1) mouseState_.middle = down && r.button == 1;
            if (r.button == 2 || r.button == -1) mouseState_.right = down && r.button == 2;
            break;
        }
        mouseState_.x = 8 * std::clamp(r.column, 0, TextPage::kColumns - 1);
        mouseState_.y = 8 * std::clamp(r.row, 0, TextPage::kRows - 1);
        mouseState_.placed = true;
        if (mouseState_.y / 32 != startBand) break;
    }
    mouseReportsLeft_ = !decoder_.mouse.empty();
    return mouseState_;
}

void Terminal::SetLanguage(char languageCode) { SetCodePage(CodePageForLanguage(languageCode)); }

void Terminal::SetCodePage(int codePage) {
    codePage_ = codePage;
    painter_.SetCodePage(codePage);
    decoder_.SetCodePage(codePage);
}

void Terminal::RingBell() {
    if (isatty(files_.output) && !suspended_) Send("\a");
}

void LeaveFaultsToFatalReport() noexcept { faultsReportedElsewhere = true; }

}  // namespace qm
