/*
 * Catches fatal signals, restores the screen through a hook, writes a short error report to
 * standard error and ends the process with the error number as its exit status. Install records
 * the stack's lower end, sets up a separate signal stack and puts the handlers in place; the
 * destructor undoes this. The handler reaches its data through one global pointer and uses fixed
 * buffers and plain system calls, because the heap or the main stack may be unusable by then.
 */
#include "platform/fatalreport.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

namespace qm {
namespace {

constexpr int kFatalSignals[] = {SIGFPE, SIGSEGV, SIGBUS, SIGILL, SIGABRT, SIGSYS};
constexpr std::size_t kSignalCount = sizeof kFatalSignals / sizeof kFatalSignals[0];
constexpr std::size_t kAlternateStackBytes = 64 * 1024;
// How far from the stack's lowest address a fault still counts as a stack overflow.
constexpr std::uintptr_t kGuardBelow = 1024 * 1024;
constexpr std::uintptr_t kSlackAbove = 64 * 1024;

}  // namespace

// Everything the handler reads is prepared here beforehand. The alternate stack's memory must stay
// alive until the destructor has put the previous stack back.
struct FatalReport::State {
    std::array<char, 256> name{};
    std::size_t nameLength = 0;
    std::atomic<RestoreHook> hook{nullptr};
    std::uintptr_t stackLow = 0;  // 0: unknown
    bool active = false;
    std::vector<char> alternateStack;
    stack_t previousStack{};
    struct sigaction previous[kSignalCount]{};
};

namespace {

// A signal handler gets no argument of ours: the installed report is reached through
// this one pointer, set by Install and cleared by the destructor.
std::atomic<FatalReport::State*> activeReport{nullptr};

// A segmentation fault near the stack's lower end counts as an overflow. With a low end of
// 0x10000000, addresses from 0x0FF00000 up to but not including 0x10010000 qualify.
bool IsStackOverflow(const FatalReport::State* report, int signal, std::uintptr_t address) {
    if (signal != SIGSEGV || report == nullptr || report->stackLow == 0 || address == 0) return false;
    const std::uintptr_t low = report->stackLow;
    // Stops at 0 instead of wrapping round to a huge address.
    const std::uintptr_t from = low > kGuardBelow ? low - kGuardBelow : 0;
    return address >= from && address < low + kSlackAbove;
}

// One write may take only part of the text, so it repeats for the rest. An interrupted call is
// tried again; any other failure gives up quietly.
void WriteAll(const char* bytes, std::size_t length) {
    while (length > 0) {
        ssize_t n = write(STDERR_FILENO, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes += n;
        length -= static_cast<std::size_t>(n);
    }
}

void OnFatalSignal(int signal, siginfo_t* info, void*) {
    const FatalReport::State* report = activeReport.load();
    if (report != nullptr) {
        // The hook comes first so that the report lands on a restored screen. It runs inside a
        // signal handler and may use only what is allowed there.
        if (FatalReport::RestoreHook hook = report->hook.load()) hook();
    }
    // A signal sent by a process (kill, raise, abort) has no fault address.
    std::uintptr_t address = 0;
    if (info != nullptr && info->si_code > 0) address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    const int number = FatalReport::ErrorNumber(signal, IsStackOverflow(report, signal, address));
    // The longest report is 332 characters, with a 255-character name, so it fits.
    char text[512];
    std::string_view name = report != nullptr ? std::string_view(report->name.data(), report->nameLength) : "";
    WriteAll(text, FatalReport::FormatReport(text, sizeof text, name, number, address));
    // Ends at once, without destructors or exit handlers, which could touch damaged state.
    _exit(number);
}

// Appends to a fixed buffer, cutting at its end; no allocation, so the handler may use it.
struct FixedWriter {
    char* out;
    std::size_t capacity;
    std::size_t length = 0;

    void Put(std::string_view s) {
        for (char c : s) {
            if (length == capacity) return;
            out[length++] = c;
        }
    }
    void PutUnsigned(std::uint64_t value) {
        // The largest 64-bit value has 20 digits. They are produced last digit first and put out
        // in reverse; the do loop makes 0 print as "0".
        char digits[20];
        std::size_t n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (n > 0) Put(std::string_view(&digits[--n], 1));
    }
};

}  // namespace

FatalReport::FatalReport() : state_(std::make_unique<State>()) {}

FatalReport::~FatalReport() {
    if (!state_->active) return;
    // The handlers go first, so that none of them can start on a stack or a state that is about to
    // disappear.
    for (std::size_t i = 0; i < kSignalCount; ++i) sigaction(kFatalSignals[i], &state_->previous[i], nullptr);
    sigaltstack(&state_->previousStack, nullptr);
    State* self = state_.get();
    // Clears the pointer only if it still names this report; another one may have been installed
    // since.
    activeReport.compare_exchange_strong(self, nullptr);
}

void FatalReport::SetProgramFileName(std::string_view name) {
    // Cuts the name at 255 bytes. The handler goes by nameLength, not by a terminating zero.
    const std::size_t n = std::min(name.size(), state_->name.size() - 1);
    std::memcpy(state_->name.data(), name.data(), n);
    state_->nameLength = n;
}

void FatalReport::SetRestoreHook(RestoreHook hook) { state_->hook.store(hook); }

void FatalReport::Install() {
    State& state = *state_;
    // A second pass would save our own handler as the previous one, and the destructor could no
    // longer restore the real one.
    if (state.active) return;

    // The lowest address the stack of this (the main) thread may grow to.
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        void* low = nullptr;
        std::size_t size = 0;
        if (pthread_attr_getstack(&attributes, &low, &size) == 0) state.stackLow = reinterpret_cast<std::uintptr_t>(low);
        pthread_attr_destroy(&attributes);
    }

    // After a stack overflow the normal stack has no room left for the handler. The alternate
    // stack holds only for the thread that calls Install.
    state.alternateStack.assign(kAlternateStackBytes + MINSIGSTKSZ, 0);
    stack_t stack{};
    stack.ss_sp = state.alternateStack.data();
    stack.ss_size = state.alternateStack.size();
    sigaltstack(&stack, &state.previousStack);

    // Must be set before the handlers, or an early signal would find no report and skip the hook.
    activeReport.store(&state);
    struct sigaction action{};
    action.sa_sigaction = OnFatalSignal;
    // One report only: a fault inside the handler ends the process the default way.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int signal : kFatalSignals) sigaddset(&action.sa_mask, signal);
    for (std::size_t i = 0; i < kSignalCount; ++i) sigaction(kFatalSignals[i], &action, &state.previous[i]);
    state.active = true;
}

int FatalReport::ErrorNumber(int signal, bool stackOverflow) {
    switch (signal) {
        case SIGFPE: return 200;
        case SIGSEGV: return stackOverflow ? 202 : 216;
        case SIGBUS: return 216;
        case SIGABRT: return 217;
        case SIGILL: return 218;
        case SIGSYS: return 219;
        default: return 216;
    }
}

// Returns the length and adds no terminating zero. For PROG.EXE, error 216 and address
// 0x7F0000001000, the first line is "PROG.EXE:  Runtime error #216 at 32512:4096": the address's
// upper and lower 32 bits, both in decimal.
std::size_t FatalReport::FormatReport(char* out, std::size_t capacity, std::string_view programFileName,
                                      int errorNumber, std::uintptr_t address) {
    FixedWriter w{out, capacity};
    w.Put(programFileName);
    w.Put(":  ");
    if (errorNumber == 200) {
        w.Put("Division by zero");
    } else if (errorNumber == 202) {
        w.Put("Stack overflow error");
    } else {
        w.Put("Runtime error #");
        w.PutUnsigned(static_cast<std::uint64_t>(errorNumber));
    }
    w.Put(" at ");
    // Widened first, since shifting a 32-bit address by 32 would be undefined.
    const auto wide = static_cast<std::uint64_t>(address);
    w.PutUnsigned(wide >> 32);
    w.Put(":");
    w.PutUnsigned(wide & 0xFFFFFFFFu);
    w.Put("\n");
    w.Put("Please contact your dealer.");
    w.Put("\n");
    return w.length;
}

}  // namespace qm
