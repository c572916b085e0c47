/*
 * Exercises Terminal from the outside, mostly over a pseudo terminal: by the bytes it writes, the
 * line mode it leaves behind, and the keys and mouse states it hands out. The screen is taken over
 * at the first Present, not at construction, and given back by Suspend or the destructor. In
 * between, a test feeds bytes with Type, lets WaitForKey take them in and collects them through
 * KeyWaiting, ReadKey or Read. Shown uses up the output it returns, so a bare call drops the
 * takeover strings before the part under test. Endings by signal or hang-up run in a forked child
 * that shares the pseudo terminal with the test.
 */
#include "platform/terminal.h"

#include <fcntl.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/programexit.h"
#include "platform/realclock.h"
#include "platform/testing/testplatform.h"
#include "support/childprocess.h"
#include "support/pseudoterminal.h"

namespace qm {
namespace {

// An empty type still sets TERM, to an empty string; the tests expect that to be treated like a
// missing one. The environment is returned by value, so a test can add NO_COLOR to its own copy.
FakeEnvironment TerminalType(const char* type) {
    FakeEnvironment env;
    env.variables["TERM"] = type;
    return env;
}

TEST(Terminal, MonochromeWithoutColoursOrWithNoColor) {
    struct Case { const char* term; const char* noColor; bool mono; };
    for (auto c : std::initializer_list<Case>{{"xterm-256color", nullptr, false},
                                              {"xterm-256color", "1", true},
                                              {"xterm-256color", "", false},  // empty means unset
                                              {"vt100", nullptr, true},
                                              {"dumb", nullptr, true},
                                              {"", nullptr, true},
                                              {"no-such-terminal-type", nullptr, true}}) {
        RealClock clock;
        FakeEnvironment env = TerminalType(c.term);
        // A null entry leaves NO_COLOR out, while "" stores it empty. The table needs both to show
        // that only a value with text in it turns colours off.
        if (c.noColor) env.variables["NO_COLOR"] = c.noColor;
        // Nothing is presented here, so the answer must come from TERM and the environment alone.
        Terminal terminal(clock, env);
        EXPECT_EQ(terminal.Monochrome(), c.mono) << c.term << " NO_COLOR=" << (c.noColor ? c.noColor : "(unset)");
    }
}

// Stands in for a standard file that is not a terminal, and keeps what was written to it for the
// test to read.
struct Pipe {
    int fds[2] = {-1, -1};
    // The object holds the write end open itself, so a blocking read of the drained pipe would
    // never return. With O_NONBLOCK that read gives -1 and ends the loop in ReadAll.
    Pipe() { EXPECT_EQ(pipe2(fds, O_NONBLOCK), 0); }
    ~Pipe() {
        close(fds[0]);
        close(fds[1]);
    }
    // Reading empties the pipe, so a second call returns only what was written since the first.
    std::string ReadAll() {
        std::string s;
        char b[512];
        ssize_t n;
        while ((n = read(fds[0], b, sizeof b)) > 0) s.append(b, static_cast<std::size_t>(n));
        return s;
    }
};

TEST(Terminal, WithoutTerminalTheFirstPresentationEndsWithStatusTwo) {
    Pipe in, out, err;
    RealClock clock;
    FakeEnvironment env = TerminalType("xterm");
    // Input gets a read end, output and errors get write ends. Separate pipes let the test show
    // that the message goes to the error file and nothing to the output.
    Terminal terminal(clock, env, {in.fds[0], out.fds[1], err.fds[1]});
    EXPECT_FALSE(terminal.KeyWaiting());
    EXPECT_FALSE(terminal.Reset());
    TextPage page;
    try {
        terminal.Present(page);
        FAIL() << "presenting without a terminal went on";
    } catch (const ProgramExit& e) {
        EXPECT_EQ(e.code, 2);
    }
    EXPECT_NE(err.ReadAll().find("must be a terminal"), std::string::npos);
    EXPECT_EQ(out.ReadAll(), "");
}

// A pseudo terminal: the test holds the master side, the terminal the slave side.
class PseudoTerminal : public ::testing::Test {
protected:
    // Runs before each test. 80 by 25 is the smallest size that shows the page instead of the
    // notice; tests of the notice shrink it first. The fixture keeps its own slave descriptor, so
    // the modes can still be read once a Terminal or a child is gone.
    void SetUp() override {
        ASSERT_TRUE(pty_.Ok());
        ASSERT_TRUE(pty_.OpenSlave());
        Resize(80, 25);
    }
    void Resize(int columns, int rows) { pty_.Resize(columns, rows); }
    // The assertion sits in a helper: a failure leaves Type, but the calling test runs on.
    void Type(const std::string& bytes) { ASSERT_TRUE(pty_.Type(bytes)); }
    // What the terminal wrote, until it has been quiet for a while.
    std::string Shown() { return pty_.Shown(); }
    // True while the terminal is in line mode, as a shell expects it. Present is expected to turn
    // this off, Suspend and the destructor to turn it on again. A failed tcgetattr leaves the
    // flags zero and reads as false.
    bool Canonical() {
        termios t{};
        tcgetattr(pty_.Slave(), &t);
        return (t.c_lflag & ICANON) != 0;
    }
    TerminalFiles Files() { return {pty_.Slave(), pty_.Slave(), pty_.Slave()}; }

    RealClock clock_;
    FakeEnvironment env_ = TerminalType("xterm-256color");
    testing::PseudoTerminalPair pty_;
};

TEST_F(PseudoTerminal, TakesOverAtTheFirstPresentationAndGivesBackAtTheEnd) {
    // The glyphs go out in the locale's character set.
    std::string before = setlocale(LC_CTYPE, nullptr);
    // The expected corner is the three UTF-8 bytes E2 95 94, which the plain C locale would not
    // give. The earlier locale name was copied into a string because a later setlocale may
    // overwrite the one it returned.
    ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    {
        // The inner scope ends the Terminal before the last checks, so the closing strings come
        // from its destructor.
        Terminal terminal(clock_, env_, Files());
        EXPECT_TRUE(terminal.Reset());
        EXPECT_EQ(Shown(), "");
        EXPECT_TRUE(Canonical());
        TextPage page;
        page.Set(1, 1, 0xC9, 0x1F);
        terminal.Present(page);
        std::string shown = Shown();
        EXPECT_NE(shown.find("\x1b[?1049h"), std::string::npos);
        EXPECT_NE(shown.find("\x1b[?1003h"), std::string::npos);
        // Attribute 1Fh is foreground 15 on background 1: bright white is 97 and blue is 44. The
        // glyph follows directly, so colour and character are checked together.
        EXPECT_NE(shown.find("\x1b[97m\x1b[44m\xe2\x95\x94"), std::string::npos);
        EXPECT_FALSE(Canonical());
        // The count covers the takeover strings as well as the page.
        EXPECT_EQ(terminal.BytesSent(), shown.size());
    }
    setlocale(LC_CTYPE, before.c_str());
    std::string after = Shown();
    EXPECT_NE(after.find("\x1b[?1049l"), std::string::npos);
    EXPECT_NE(after.find("\x1b[?1003l"), std::string::npos);
    EXPECT_TRUE(Canonical());
}

// TERM=dumb, unset or unknown: the full screen cannot be drawn; the first presentation
// says why and ends with status 2, with nothing written to the terminal.
TEST_F(PseudoTerminal, TerminalThatCannotAddressTheCursorEndsWithStatusTwo) {
    Pipe err;
    struct Case { const char* term; const char* why; };
    for (auto c : std::initializer_list<Case>{{"dumb", "'dumb' cannot address the cursor"},
                                              {"", "TERM is not set"},
                                              {"no-such-terminal-type", "'no-such-terminal-type' is not known"}}) {
        FakeEnvironment env = TerminalType(c.term);
        Terminal terminal(clock_, env, {pty_.Slave(), pty_.Slave(), err.fds[1]});
        try {
            terminal.Present(TextPage());
            // ADD_FAILURE does not return from the test, so the remaining terminal types are still
            // tried.
            ADD_FAILURE() << c.term << ": presenting went on";
        } catch (const ProgramExit& e) {
            EXPECT_EQ(e.code, 2) << c.term;
        }
        EXPECT_NE(err.ReadAll().find(c.why), std::string::npos) << c.term;
        EXPECT_EQ(Shown(), "") << c.term;
        EXPECT_TRUE(Canonical()) << c.term;
    }
}

// Each terminal is taken over and given back with its own strings: the alternate screen
// where it has one, the cursor shown again, the modes restored.
TEST_F(PseudoTerminal, TakesOverAndGivesBackWithTheDescriptionsStrings) {
    struct Case { const char* term; const char* enter; const char* leave; };
    for (auto c : std::initializer_list<Case>{{"xterm-256color", "\x1b[?1049h\x1b[22;0;0t", "\x1b[?12l\x1b[?25h\x1b[?1049l"},
                                              {"screen-256color", "\x1b[?1049h", "\x1b[34h\x1b[?25h\x1b[?1049l"},
                                              {"linux", "\x1b[?7l\x1b[?25l\x1b[?1c", "\x1b[?7h\x1b[?25h\x1b[?0c"},
                                              {"vt100", "\x1b[?7l\x1b[m\x0f\x1b[H\x1b[J", "\x1b[m\x0f\x1b[?7h"}}) {
        FakeEnvironment env = TerminalType(c.term);
        {
            Terminal terminal(clock_, env, Files());
            terminal.Present(TextPage());
            // Each Shown returns only the output since the one before. The four checks thus see
            // Present, Suspend, Resume and the destructor separately, and a string from an earlier
            // step cannot satisfy a later one.
            EXPECT_NE(Shown().find(c.enter), std::string::npos) << c.term;
            EXPECT_FALSE(Canonical());
            terminal.Suspend();
            EXPECT_NE(Shown().find(c.leave), std::string::npos) << c.term;
            EXPECT_TRUE(Canonical());
            terminal.Resume();
            EXPECT_NE(Shown().find(c.enter), std::string::npos) << c.term;
        }
        EXPECT_NE(Shown().find(c.leave), std::string::npos) << c.term;
        EXPECT_TRUE(Canonical());
    }
}

TEST_F(PseudoTerminal, SuspendGivesTheTerminalBackAndResumeRedraws) {
    Terminal terminal(clock_, env_, Files());
    TextPage page;
    page.SetChar(2, 2, 'Q');
    terminal.Present(page);
    Shown();
    terminal.Suspend();
    EXPECT_NE(Shown().find("\x1b[?1049l"), std::string::npos);
    EXPECT_TRUE(Canonical());
    // No Present follows, so the Q can only come from the page the Terminal kept.
    terminal.Resume();
    std::string again = Shown();
    EXPECT_NE(again.find("\x1b[?1049h"), std::string::npos);
    EXPECT_NE(again.find("Q"), std::string::npos);
    EXPECT_FALSE(Canonical());
}

TEST_F(PseudoTerminal, KeysArriveAsCharactersAndScanCodes) {
    Terminal terminal(clock_, env_, Files());
    terminal.Present(TextPage());
    Shown();
    Type("\x1bOPa\x1b[3~");
    terminal.WaitForKey(1000);
    std::vector<int> keys;
    while (terminal.KeyWaiting()) keys.push_back(terminal.ReadKey());
    // F1 (Esc O P) gives 0 and 59, the letter itself, and Delete (Esc [ 3 ~) 0 and 83. A key
    // without a character takes two reads, zero first, so callers must read again after a zero.
    EXPECT_EQ(keys, (std::vector<int>{0, 59, 'a', 0, 83}));
}

TEST_F(PseudoTerminal, LoneEscIsDeliveredWithinFiftyMilliseconds) {
    Terminal terminal(clock_, env_, Files());
    terminal.Present(TextPage());
    Shown();
    Type("\x1b");
    // An Esc may also begin a longer sequence, so it becomes a key only once nothing follows. A
    // wait may return before that, hence the loop; its limit of 1000 ms turns a lost Esc into a
    // failure instead of a hang.
    std::uint64_t start = clock_.Milliseconds();
    while (!terminal.KeyWaiting() && clock_.Milliseconds() - start < 1000) terminal.WaitForKey(1000);
    EXPECT_LT(clock_.Milliseconds() - start, 50u);
    ASSERT_TRUE(terminal.KeyWaiting());
    EXPECT_EQ(terminal.ReadKey(), 27);
}

TEST_F(PseudoTerminal, WaitForKeySleepsItsTime) {
    Terminal terminal(clock_, env_, Files());
    terminal.Present(TextPage());
    std::uint64_t start = clock_.Milliseconds();
    terminal.WaitForKey(120);
    std::uint64_t spent = clock_.Milliseconds() - start;
    // The limits allow 5 ms less than the 120 asked for, and 280 ms more for a busy machine.
    EXPECT_GE(spent, 115u);
    EXPECT_LT(spent, 400u);
    EXPECT_FALSE(terminal.KeyWaiting());
}

TEST_F(PseudoTerminal, QuickClickIsSeenPressedThenReleasedAndIsNoMovement) {
    Terminal terminal(clock_, env_, Files());
    ASSERT_TRUE(terminal.Reset());
    terminal.Present(TextPage());
    Shown();
    EXPECT_FALSE(terminal.Read().placed);  // nothing has said where the pointer is
    Type("\x1b[<35;11;10M");                // moved to column 10, row 9
    Type("\x1b[<0;11;25M\x1b[<0;11;25m");  // press and release on row 24, in one read
    terminal.WaitForKey(500);
    MouseState moved = terminal.Read();
    EXPECT_TRUE(moved.placed);
    // Reports count cells from 1 and the mouse state is in pixels of 8 by 8 cells: (11 - 1) * 8 =
    // 80 and (10 - 1) * 8 = 72.
    EXPECT_EQ(moved.x, 80);
    EXPECT_EQ(moved.y, 72);
    // Each Read hands out one step. If it gave only the latest state, a press and release arriving
    // together would look like no click. Row 25 would be y = 192, so 72 shows that the click left
    // the pointer in place.
    MouseState pressed = terminal.Read();
    EXPECT_TRUE(pressed.left);
    EXPECT_EQ(pressed.y, 72);  // the click's row moves nothing
    MouseState released = terminal.Read();
    EXPECT_FALSE(released.left);
    EXPECT_EQ(released.y, 72);
    terminal.Reset();  // after a reset (a child program ran) the pointer is placed afresh
    EXPECT_FALSE(terminal.Read().placed);
}

TEST_F(PseudoTerminal, UnreadMouseReportsDoNotCutShortLaterWaits) {
    Terminal terminal(clock_, env_, Files());
    ASSERT_TRUE(terminal.Reset());
    terminal.Present(TextPage());
    Type("\x1b[<35;5;5M");  // motion that nobody polls for
    terminal.WaitForKey(500);
    std::uint64_t start = clock_.Milliseconds();
    // The motion is still unread here. If it counted as input, this wait would return at once, and
    // a program that polls only for keys would spin.
    terminal.WaitForKey(100);
    EXPECT_GE(clock_.Milliseconds() - start, 95u);
}

TEST_F(PseudoTerminal, SmallTerminalShowsNoticeUntilResized) {
    Resize(60, 20);
    Terminal terminal(clock_, env_, Files());
    TextPage page;
    page.SetChar(5, 5, 'Z');
    terminal.Present(page);
    std::string small = Shown();
    EXPECT_NE(small.find("Make the terminal at least 80 x 25"), std::string::npos);
    EXPECT_EQ(small.find("Z"), std::string::npos);
    Resize(100, 30);
    raise(SIGWINCH);  // the test process has no controlling terminal to send it
    // The page is not presented again: the wait notices the new size and draws the kept page in
    // place of the notice.
    terminal.WaitForKey(50);
    std::string redrawn = Shown();
    EXPECT_NE(redrawn.find("Z"), std::string::npos);
}

TEST_F(PseudoTerminal, KeysAndClicksWhileTheNoticeShowsAreDroppedWithTheBell) {
    Resize(60, 20);
    Terminal terminal(clock_, env_, Files());
    ASSERT_TRUE(terminal.Reset());
    terminal.Present(TextPage());
    Shown();
    Type("\x1b");  // a lone Esc, a key only after its silence
    // The wait must outlast the silence that makes Esc a key; otherwise the y typed next would
    // join it in one sequence.
    terminal.WaitForKey(100);
    Type("y\x1b[3~\x1b[<0;3;3M");
    terminal.WaitForKey(100);
    EXPECT_FALSE(terminal.KeyWaiting());
    EXPECT_FALSE(terminal.Read().left);
    EXPECT_NE(Shown().find('\a'), std::string::npos);
    Resize(80, 25);
    raise(SIGWINCH);
    terminal.WaitForKey(50);
    Type("n");
    terminal.WaitForKey(500);
    ASSERT_TRUE(terminal.KeyWaiting());
    // The first key out is the n, so the y, the Delete and the Esc were dropped and not held back
    // until the page returned.
    EXPECT_EQ(terminal.ReadKey(), 'n');
}

// A paste whose size is a whole multiple of the terminal's read: the read after the last
// full one finds nothing, which only means the input is drained, not that it ended.
TEST_F(PseudoTerminal, APasteOfWholeReadsIsTakenAndDoesNotEndTheProgram) {
    Terminal terminal(clock_, env_, Files());
    terminal.Present(TextPage());
    Shown();
    for (std::size_t size : {std::size_t{256}, std::size_t{512}, std::size_t{1024}}) {
        Type(std::string(size, 'a'));
        // Every byte has reached the terminal before it reads any.
        int waiting = 0;
        // Polls for up to about a second (500 times 2 ms). Present has turned line mode off, so
        // the bytes count as waiting without a line end.
        for (int i = 0; i < 500 && waiting < static_cast<int>(size); ++i) {
            ::ioctl(pty_.Slave(), FIONREAD, &waiting);
            if (waiting < static_cast<int>(size)) usleep(2000);
        }
        ASSERT_EQ(waiting, static_cast<int>(size));
        std::size_t keys = 0;
        try {
            // KeyWaiting alone must fetch the input. Its last call finds the input empty, and
            // taking that for the end of input would throw ProgramExit.
            while (terminal.KeyWaiting()) {
                EXPECT_EQ(terminal.ReadKey(), 'a');
                ++keys;
            }
        } catch (const ProgramExit& exit) {
            FAIL() << "a paste of " << size << " bytes ended the program with " << exit.code;
        }
        EXPECT_EQ(keys, size);
    }
}

TEST_F(PseudoTerminal, OneRowChangeSendsFarFewerBytesThanTheFirstScreen) {
    Terminal terminal(clock_, env_, Files());
    TextPage page;
    for (int r = 1; r <= 25; ++r)
        for (int c = 1; c <= 80; ++c) page.Set(c, r, static_cast<std::uint8_t>('a' + r % 26), 0x1F);
    page.cursorColumn = 81;
    terminal.Present(page);
    std::uint64_t full = terminal.BytesSent();
    // Only the attributes of one row change, but its 80 characters must be sent again in the new
    // colour, hence more than 80 bytes. The first screen sent 2000 cells, so a tenth of it is a
    // generous upper limit.
    for (int c = 1; c <= 80; ++c) page.SetAttr(c, 10, 0x3F);
    terminal.Present(page);
    std::uint64_t bar = terminal.BytesSent() - full;
    EXPECT_GT(bar, 80u);
    EXPECT_LT(bar * 10, full);
    terminal.Present(page);
    EXPECT_EQ(terminal.BytesSent() - full, bar);  // the same page again costs nothing
}


TEST_F(PseudoTerminal, FatalSignalGivesTheTerminalBackAndStillEndsTheProgram) {
    for (int sig : {SIGTERM, SIGABRT, SIGSEGV}) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            Terminal terminal(clock_, env_, Files());
            terminal.Present(TextPage());
            raise(sig);
            // Reached only if the signal did not end the child; status 0 then fails the check
            // below. _exit also keeps the child from running on into the test framework.
            _exit(0);
        }
        int status = 0;
        // Waiting first means the child has written its last byte before Shown collects the
        // output, which the pseudo terminal holds meanwhile.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        std::string shown = Shown();
        std::size_t entered = shown.find("\x1b[?1049h");
        ASSERT_NE(entered, std::string::npos) << sig;
        // The search starts at the takeover, so the string that gives the screen back must come
        // after it.
        EXPECT_NE(shown.find("\x1b[?1049l", entered), std::string::npos) << sig;
        EXPECT_TRUE(Canonical()) << sig;
        EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << sig;
        // A sanitizer may take over SIGSEGV and exit on its own; the others die of the signal.
        if (sig != SIGSEGV) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig;
        }
    }
}

// The terminal goes away while SIGHUP is ignored (as under nohup): the wait for a key
// ends the program as a hang-up does, at once, and never spins on the end of input.
TEST_F(PseudoTerminal, EndOfInputEndsTheProgramEvenWithHangUpsIgnored) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // With the signal ignored, only noticing the end of input can stop the loop below.
        signal(SIGHUP, SIG_IGN);
        // The fork copied the master descriptor. While the child held its copy, the parent's close
        // would not hang up the terminal.
        pty_.CloseMaster();
        int code = 0;
        try {
            Terminal terminal(clock_, env_, Files());
            terminal.Present(TextPage());
            for (;;) terminal.ReadKey();
        } catch (const ProgramExit& exit) {
            code = exit.code;
        }
        // By now the exception has destroyed the Terminal; the code travels to the parent as the
        // exit status.
        _exit(code);
    }
    pty_.CloseSlave();
    Shown();
    // Closes the last master, which is the hang-up itself. The output was drained before, so the
    // child had time to start and take the terminal over.
    pty_.CloseMaster();
    const testing::ChildEnd end = testing::AwaitChild(child, std::chrono::seconds(3));
    ASSERT_FALSE(end.timedOut) << "the program went on after its terminal was gone";
    EXPECT_EQ(end.status, 128 + SIGHUP);
    // and it slept on the way: a spinning wait would have used the CPU all the time
    rusage usage{};
    // Sums the children waited for so far, including those of earlier tests in this process. Only
    // whole seconds are added, so 0.9 s of user and 0.9 s of system time count as 0.
    getrusage(RUSAGE_CHILDREN, &usage);
    EXPECT_LT(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec, 2);
}

}  // namespace
}  // namespace qm
