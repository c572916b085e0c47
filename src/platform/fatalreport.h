#pragma once
// The exit-time report of a fatal error. Once installed, a fatal signal gives the terminal
// back (through the restore hook), writes to standard error
//
//   C:\QM\QMCONSOL.EXE:  Division by zero at 0:4198765
//   Please contact your dealer.
//
// and ends the process with the error number as its exit status. The address is the fault
// address as its high and low 32 bits, each in unsigned decimal (0:0 for a signal that
// another process or raise() sent, which has no address).
//
// Error numbers:
//   200  SIGFPE                                   "Division by zero"
//   202  SIGSEGV in the guard region below the main thread's stack  "Stack overflow error"
//   216  any other SIGSEGV, and SIGBUS (a memory fault)     "Runtime error #216"
//   217  SIGABRT (the program aborted itself)               "Runtime error #217"
//   218  SIGILL (an invalid instruction)                    "Runtime error #218"
//   219  SIGSYS (a bad system call)                         "Runtime error #219"
//
// A stack overflow is a SIGSEGV whose fault address lies no more than 1 MiB below, or
// 64 KiB above, the lowest address the main thread's stack may grow to (taken at Install
// from the thread's attributes, which follow RLIMIT_STACK). The handlers run on an
// alternate signal stack, so they also run when the stack itself is exhausted.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace qm {

class FatalReport {
public:
    // Called first by the handler; must be async-signal-safe.
    using RestoreHook = void (*)();

    FatalReport();
    // Puts back the handlers and the alternate stack that were there before Install.
    ~FatalReport();
    FatalReport(const FatalReport&) = delete;
    FatalReport& operator=(const FatalReport&) = delete;

    // The program's full DOS file name, e.g. "C:\QM\QMCONSOL.EXE" (cut to 255 characters).
    void SetProgramFileName(std::string_view name);
    // The terminal layer's way to give the terminal back; nullptr for none.
    void SetRestoreHook(RestoreHook hook);
    // Installs the handlers; call it on the main thread, whose stack it watches. A process
    // has one handler per signal, so only one report can be installed at a time;
    // installing a second one replaces the first.
    void Install();

    // The error number of a fatal signal (see the table above).
    static int ErrorNumber(int signal, bool stackOverflow);
    // Writes the report's two lines into out, without allocating (the handler uses it);
    // returns the length, cut to the capacity.
    static std::size_t FormatReport(char* out, std::size_t capacity, std::string_view programFileName,
                                    int errorNumber, std::uintptr_t address);

    struct State;  // what the handler reads; defined with the handler

private:
    std::unique_ptr<State> state_;
};

}  // namespace qm
