// The built qmconsole binary, started without a terminal.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "support/childprocess.h"
#include "support/tempdir.h"

namespace qm::testing {
namespace {

// Runs the program with QM_WORKSTATION set and no TERM: no terminal anywhere.
ProgramRun RunWithWorkstation(const TempDir& tmp, const std::string& workstation) {
    return RunProgram(tmp, "qmconsole", {}, {{"QM_WORKSTATION", workstation.c_str()}, {"TERM", nullptr}});
}

TEST(Qmconsole, MalformedWorkstationLineExitsWithTwoAndNamesFileAndLine) {
    TempDir tmp;
    tmp.MakeDir("c");
    tmp.Write("ws.txt", "drive C: " + (tmp / "c") + "\nhome C:\\\nfrobnicate everything\n");
    const ProgramRun run = RunWithWorkstation(tmp, tmp / "ws.txt");
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(tmp / "ws.txt:3:"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");  // nothing reached the terminal side
}

TEST(Qmconsole, MissingProgramDirectoryExitsWithTwo) {
    TempDir tmp;
    tmp.MakeDir("c");
    tmp.Write("ws.txt", "drive C: " + (tmp / "c") + "\nhome C:\\QM\n");
    const ProgramRun run = RunWithWorkstation(tmp, tmp / "ws.txt");
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("C:\\QM"), std::string::npos) << run.err;
}

// A description that never ends, or that is no file to read, is refused at once with its
// file and line, never read until memory runs out nor waited on.
TEST(Qmconsole, AnEndlessOrUnreadableWorkstationFileExitsWithTwoAtOnce) {
    TempDir tmp;
    tmp.MakeDir("c");
    tmp.MakeDir("dir");
    ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
    tmp.Write("long.txt", "drive C: " + (tmp / "c") + "\n# " + std::string(5000, 'x') + "\nhome C:\\\n");
    struct Case { std::string path, where; };
    for (const auto& c : {Case{"/dev/zero", "/dev/zero:1: "}, Case{tmp / "fifo", tmp / "fifo:1: "},
                          Case{tmp / "dir", tmp / "dir:1: "}, Case{tmp / "long.txt", tmp / "long.txt:2: "}}) {
        const ProgramRun run = RunWithWorkstation(tmp, c.path);
        EXPECT_FALSE(run.timedOut) << c.path;
        EXPECT_EQ(run.status, 2) << c.path;
        EXPECT_EQ(run.err.rfind(c.where, 0), 0u) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

// Every switch that the manual page's SWITCHES section names as an item.
std::set<std::string> SwitchesOfTheManualPage() {
    std::ifstream page(std::string(QM_SOURCE_DIR) + "/man/qmconsole.1");
    std::set<std::string> switches;
    bool inSection = false, item = false;
    static const std::regex word(R"((/[A-Z0-9?]+|--[a-z]+|\?\?|[A-Z]{10}))");
    for (std::string line; std::getline(page, line);) {
        if (line.rfind(".SH", 0) == 0) inSection = line == ".SH SWITCHES";
        if (!inSection) continue;
        if (line == ".TP") {
            item = true;
            continue;
        }
        if (item) {
            std::string plain = std::regex_replace(line, std::regex(R"(\\-)"), "-");
            for (std::sregex_iterator m(plain.begin(), plain.end(), word), end; m != end; ++m) switches.insert(m->str());
        }
        item = false;
    }
    return switches;
}

// Not among the cases run as another user: it reads the manual page from the source tree.
TEST(QmconsoleHelp, ListsEverySwitchOfItsManualPage) {
    TempDir tmp;
    const std::set<std::string> switches = SwitchesOfTheManualPage();
    ASSERT_GE(switches.size(), 14u);  // the page was read
    const ProgramRun run = RunProgram(tmp, "qmconsole", {"--help"}, {});
    EXPECT_EQ(run.status, 0);
    for (const std::string& name : switches) {
        const std::regex listed("(^|[ ,])" + std::regex_replace(name, std::regex(R"([?])"), R"(\?)") + "([ ,]|$)");
        std::istringstream lines(run.out);
        bool found = false;
        for (std::string line; std::getline(lines, line) && !found;) found = std::regex_search(line, listed);
        EXPECT_TRUE(found) << name << " is not in --help:\n" << run.out;
    }
}

}  // namespace
}  // namespace qm::testing
