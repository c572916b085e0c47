/*
 * Checks how a fatal signal becomes a numbered report and an exit code. The formatting and
 * numbering functions are called directly, while real faults are raised in a forked child, since
 * the report ends the process. The child sends its standard error through a pipe, and the parent
 * compares that text and the exit status. The hook's line must come before the report, which shows
 * that the terminal is given back first.
 */
#include "platform/fatalreport.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>

namespace qm {
namespace {

constexpr const char* kProgram = "C:\\QM\\QMCONSOL.EXE";

// The string is built from the returned length, so it doesn't rely on a closing zero in the
// buffer.
std::string Report(int errorNumber, std::uintptr_t address) {
    char text[512];
    return std::string(text, FatalReport::FormatReport(text, sizeof text, kProgram, errorNumber, address));
}

TEST(FatalReport, WritesNameErrorAndAddressAsTwo32BitHalves) {
    struct Case { int number; std::uint64_t address; const char* want; };
    // The halves are printed in decimal: 100000005h is 1 and 5, and 7FFE12345678h splits into
    // 7FFEh, which is 32766, and 12345678h, which is 305419896.
    for (auto c : std::initializer_list<Case>{
             {200, 0x100000005ull, "C:\\QM\\QMCONSOL.EXE:  Division by zero at 1:5\nPlease contact your dealer.\n"},
             {202, 0x7FFE12345678ull, "C:\\QM\\QMCONSOL.EXE:  Stack overflow error at 32766:305419896\nPlease contact your dealer.\n"},
             {216, 0, "C:\\QM\\QMCONSOL.EXE:  Runtime error #216 at 0:0\nPlease contact your dealer.\n"},
         }) {
        EXPECT_EQ(Report(c.number, static_cast<std::uintptr_t>(c.address)), c.want);
    }
    // The highest address fills both halves only where a pointer has 64 bits.
    if constexpr (sizeof(std::uintptr_t) == 8) {
        EXPECT_EQ(Report(218, UINTPTR_MAX),
                  "C:\\QM\\QMCONSOL.EXE:  Runtime error #218 at 4294967295:4294967295\nPlease contact your dealer.\n");
    }
}

TEST(FatalReport, CutsTheReportAtTheBuffer) {
    char text[10];
    // All ten bytes hold text, with none kept back for a closing zero.
    EXPECT_EQ(std::string(text, FatalReport::FormatReport(text, sizeof text, kProgram, 200, 0)), "C:\\QM\\QMCO");
}

TEST(FatalReport, NumbersTheSignals) {
    struct Case { int signal; bool overflow; int want; };
    // The overflow flag decides between the two SIGSEGV numbers: 202 for an exhausted stack and
    // 216 for another memory fault.
    for (auto c : std::initializer_list<Case>{{SIGFPE, false, 200}, {SIGSEGV, true, 202}, {SIGSEGV, false, 216},
                                              {SIGBUS, false, 216}, {SIGABRT, false, 217}, {SIGILL, false, 218},
                                              {SIGSYS, false, 219}}) {
        EXPECT_EQ(FatalReport::ErrorNumber(c.signal, c.overflow), c.want) << c.signal;
    }
}

// What a child that dies of a fatal error leaves: its exit status and standard error.
struct ChildEnd {
    int status = -1;  // the exit code, -1 when it did not exit by itself
    std::string stderrText;
};

// Uses write, which may be called from a signal handler, unlike buffered output. The length leaves
// out the literal's closing zero.
void RestoreTerminal() {
    constexpr char kLine[] = "terminal restored\n";
    ssize_t ignored = write(STDERR_FILENO, kLine, sizeof kLine - 1);
    (void)ignored;
}

// A stackLimit of 0 keeps the inherited limit; another value is set before the fault runs.
ChildEnd RunChild(const std::function<void()>& fault, rlim_t stackLimit = 0) {
    int pipeEnds[2];
    EXPECT_EQ(pipe(pipeEnds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeEnds[1], STDERR_FILENO);
        close(pipeEnds[0]);
        if (stackLimit != 0) {
            rlimit limit{stackLimit, stackLimit};
            setrlimit(RLIMIT_STACK, &limit);
        }
        FatalReport report;
        report.SetProgramFileName(kProgram);
        report.SetRestoreHook(&RestoreTerminal);
        report.Install();
        fault();
        // Reached when the fault returns; 99 is none of the expected codes. _exit skips the exit
        // handlers and buffers copied from the parent.
        _exit(99);
    }
    // While the parent holds a write end, the read loop below would never see the end of the pipe.
    close(pipeEnds[1]);
    ChildEnd end;
    char buffer[4096];
    // Emptying the pipe before waitpid keeps a child with much output from blocking on a full pipe
    // while the parent waits for it.
    for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) end.stderrText.append(buffer, static_cast<std::size_t>(n));
    close(pipeEnds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) end.status = WEXITSTATUS(status);
    return end;
}

// The report's lines after the hook's line, with the address replaced by "H:L".
std::string WithoutAddress(const std::string& text) {
    // Cuts from behind " at " to the end of that line, so "at 1:5" becomes "at H:L". Text without
    // such a part comes back unchanged, and the comparison then shows it whole.
    std::string out = text;
    auto at = out.find(" at ");
    auto end = out.find('\n', at);
    if (at != std::string::npos && end != std::string::npos) out.replace(at + 4, end - at - 4, "H:L");
    return out;
}

// The sanitizer would otherwise catch the division before the processor traps. The volatile
// operands keep the compiler from working out or dropping it.
__attribute__((no_sanitize("undefined"))) void DivideByZero() {
#if defined(__x86_64__) || defined(__i386__)
    volatile int divisor = 0;
    volatile int quotient = 7 / divisor;
    (void)quotient;
#else
    std::raise(SIGFPE);  // integer division does not trap on this machine
#endif
}

TEST(FatalReport, ADivisionByZeroRestoresTheTerminalReportsAndExitsWith200) {
    ChildEnd end = RunChild(DivideByZero);
    EXPECT_EQ(end.status, 200);
    EXPECT_EQ(WithoutAddress(end.stderrText),
              "terminal restored\nC:\\QM\\QMCONSOL.EXE:  Division by zero at H:L\nPlease contact your dealer.\n");
}

// Each call holds at least 1 KB, so a 1 MB stack ends after about a thousand calls. Adding
// frame[0] after the call keeps the frame in use and stops the recursion from becoming a loop.
int Recurse(int depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (depth > 100000000) return frame[0];  // never reached: the stack ends first
    return Recurse(depth + 1) + frame[0];
}

TEST(FatalReport, AStackOverflowIsError202) {
    ChildEnd end = RunChild([] { std::exit(Recurse(0)); }, 1024 * 1024);
    EXPECT_EQ(end.status, 202);
    EXPECT_EQ(WithoutAddress(end.stderrText),
              "terminal restored\nC:\\QM\\QMCONSOL.EXE:  Stack overflow error at H:L\nPlease contact your dealer.\n");
}

TEST(FatalReport, AMemoryFaultIsError216AtTheFaultAddress) {
    // Mapped before the fork, so the child has the page at the same address and the parent can
    // predict the reported one. PROT_NONE makes any access fault.
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    auto* target = static_cast<volatile char*>(page) + 8;
    ChildEnd end = RunChild([target] { *target = 1; });
    munmap(page, 4096);
    EXPECT_EQ(end.status, 216);
    EXPECT_EQ(end.stderrText, "terminal restored\n" + Report(216, reinterpret_cast<std::uintptr_t>(target)));
}

TEST(FatalReport, AnAbortIsError217WithoutAnAddress) {
    ChildEnd end = RunChild([] { std::abort(); });
    EXPECT_EQ(end.status, 217);
    EXPECT_EQ(end.stderrText, "terminal restored\n" + Report(217, 0));
}

}  // namespace
}  // namespace qm
