#include "platform/hostchildprogram.h"

#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/programexit.h"
#include "platform/realclock.h"
#include "platform/testing/testplatform.h"
#include "support/pseudoterminal.h"
#include "support/tempdir.h"

namespace qm {
namespace {

// A console in a process of its own whose controlling terminal is a pseudo terminal the
// test holds the master side of. It takes the terminal over, runs one shell command as
// F6 does, notes what it finds afterwards, and then waits for one key.
class ChildOnTerminal : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty_.Ok());
        tmp_.MakeDir("c");
        tmp_.MakeDir("c/WORK");
        description_.home = "C:\\";
        description_.current = "C:\\WORK";
        description_.drives.push_back({'C', tmp_ / "c", ""});
    }
    void TearDown() override {
        if (console_ > 0) {
            kill(console_, SIGKILL);
            waitpid(console_, nullptr, 0);
        }
    }

    void StartConsole(const std::string& command) {
        console_ = fork();
        ASSERT_GE(console_, 0);
        if (console_ != 0) return;
        setsid();
        pty_.OpenSlave(0);  // the session's controlling terminal
        RunConsole(pty_.Slave(), command);
        _exit(0);
    }
    void RunConsole(int slave, const std::string& command) {
        RealClock clock;
        FakeEnvironment env;
        env.variables["TERM"] = "xterm-256color";
        Terminal terminal(clock, env, {slave, slave, slave});  // gives the terminal back at the end
        terminal.Present(TextPage());
        HostDosFiles dos(description_);
        HostChildProgram child(&terminal, dos, "/bin/sh");
        ChildOutcome outcome = child.Run({"C:\\COMMAND.COM", {"-c", command}, "", ""});
        termios modes{};
        tcgetattr(slave, &modes);
        std::ostringstream report;
        report << "exit=" << outcome.exitCode << " foreground=" << (tcgetpgrp(slave) == getpgrp())
               << " raw=" << ((modes.c_lflag & ICANON) == 0);
        Note("after", report.str());
        try {
            terminal.WaitForKey(5000);
            Note("key", terminal.KeyWaiting() ? std::to_string(terminal.ReadKey()) : "none");
        } catch (const ProgramExit&) {
            Note("key", "hung up");
        }
    }
    void Note(const std::string& name, const std::string& text) {
        std::ofstream(tmp_ / (name + ".tmp")) << text;
        rename((tmp_ / (name + ".tmp")).c_str(), (tmp_ / name).c_str());
    }
    // Reads what the console's side wrote to the terminal while waiting for a note.
    std::string WaitForNote(const std::string& name) {
        for (int i = 0; i < 500; ++i) {
            if (tmp_.Exists(name)) return tmp_.Read(name);
            pty_.Shown(10);
        }
        return "never written";
    }
    void Type(const std::string& bytes) { ASSERT_TRUE(pty_.Type(bytes)); }
    bool ConsoleAlive() { return waitpid(console_, nullptr, WNOHANG) == 0; }

    testing::TempDir tmp_;
    WorkstationDescription description_;
    testing::PseudoTerminalPair pty_;
    pid_t console_ = -1;
};

// The shell owns the terminal in a group of its own, starts in the host directory of the
// DOS current directory, and dies by SIGKILL: the console has the terminal back, in its
// modes, and reads the next key.
TEST_F(ChildOnTerminal, AKilledShellGivesTheTerminalBack) {
    StartConsole("cut -d' ' -f5,8 /proc/$$/stat > '" + (tmp_ / "stat") + "'; pwd > '" + (tmp_ / "pwd") +
                 "'; kill -9 $$");
    EXPECT_EQ(WaitForNote("after"), "exit=265 foreground=1 raw=1");
    std::istringstream stat(tmp_.Read("stat"));
    pid_t group = 0, foreground = 0;
    stat >> group >> foreground;
    EXPECT_EQ(group, foreground) << "the shell's group does not own the terminal";
    EXPECT_NE(group, console_) << "the shell runs in the console's group";
    EXPECT_EQ(tmp_.Read("pwd"), tmp_ / "c/WORK" + "\n");
    Type("k");
    EXPECT_EQ(WaitForNote("key"), "107");
}

// Keys typed while the shell has exec'd a program without job control: Ctrl-C ends
// that program only, Ctrl-Z stops it and the console lets it go on to its end.
TEST_F(ChildOnTerminal, KeyboardSignalsReachTheChildAndNotTheConsole) {
    struct Case { const char* key; const char* after; };
    for (Case c : {Case{"\x03", "exit=258 foreground=1 raw=1"}, Case{"\x1a", "exit=0 foreground=1 raw=1"}}) {
        SCOPED_TRACE(c.after);
        for (const char* note : {"started", "after", "key"}) std::remove((tmp_ / note).c_str());
        StartConsole("echo > '" + (tmp_ / "started") + "'; exec sleep 1");
        WaitForNote("started");
        usleep(100000);  // sleep has replaced the shell
        Type(c.key);
        EXPECT_EQ(WaitForNote("after"), c.after);
        EXPECT_TRUE(ConsoleAlive());
        Type("k");
        EXPECT_EQ(WaitForNote("key"), "107");
        waitpid(console_, nullptr, 0);
        console_ = -1;
    }
}

}  // namespace
}  // namespace qm
