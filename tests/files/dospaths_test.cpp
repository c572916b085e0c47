#include "files/dospaths.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <set>
#include <vector>

namespace qm {
namespace {

// A workstation on drive C: with C:\QM current, D: at D:\WORK, and a few files.
class FakeDosPaths final : public DosPaths {
public:
    char CurrentDrive() override { return currentDrive; }
    // The text has neither the drive nor a leading backslash. A drive without an entry gives empty
    // text, which stands for its root: "e:" expands to E:\.
    DirText CurrentDirectory(char drive) override {
        auto it = directories.find(drive);
        return it == directories.end() ? DirText() : DirText(it->second);
    }
    // The name is noted before the answer, so misses are listed too. The comparison minds upper
    // and lower case, so files must hold a name exactly as the search spells it.
    bool IsFile(const PathText& dosPath) override {
        asked.push_back(dosPath.Str());
        return files.count(dosPath.Str()) != 0;
    }
    std::optional<std::string> PathVariable() override { return pathVariable; }
    PathText ProgramFile() override { return PathText(programFile); }

    char currentDrive = 'C';
    std::map<char, std::string> directories{{'C', "QM"}, {'D', "WORK\\SUB"}};
    std::set<std::string> files;
    std::vector<std::string> asked;
    // Left unset, this stands for a workstation with no PATH at all, which is not the same as an
    // empty one.
    std::optional<std::string> pathVariable;
    std::string programFile = "C:\\QM\\QMCONSOL.EXE";
};

TEST(ExpandPath, NetworkFormsStayUnchanged) {
    FakeDosPaths dos;
    // These come back exactly as typed, with lower case and ".." untouched. In the last one the
    // colon is the 16th character, the furthest it may stand for a volume name.
    for (const char* path : {"SYS:PUBLIC\\X.LOG", "FS1/SYS:X", "\\\\FS1\\SYS", "sys:public\\..\\x",
                             "VOLUMENAME12345:X"}) {
        EXPECT_EQ(ExpandPath(dos, path).View(), path);
    }
}

TEST(ExpandPath, LocalPathsBecomeFullUpperCaseNames) {
    FakeDosPaths dos;
    struct Case { const char* path; const char* want; };
    // Each drive has its own current directory, so d:x starts in D:\WORK\SUB even though C is
    // current. Climbing stops at the root: from C:\QM, three steps up still give C:\X.
    for (auto c : std::initializer_list<Case>{
             {"x.log", "C:\\QM\\X.LOG"},
             {"\\dos\\x.log", "C:\\DOS\\X.LOG"},
             {"c:\\a\\.\\b\\..\\c.txt", "C:\\A\\C.TXT"},
             {"..\\..\\..\\X", "C:\\X"},
             {"d:x", "D:\\WORK\\SUB\\X"},
             {"D:..\\Y", "D:\\WORK\\Y"},
             {"e:", "E:\\"},
             {"C:\\", "C:\\"},
             {".", "C:\\QM"},
             {"c:/tmp/f", "C:\\TMP\\F"},
             {"volumename123456:x", "C:\\QM\\VOLUMENAME123456:X"}}) {  // a colon past 16 is no volume
        EXPECT_EQ(ExpandPath(dos, c.path).View(), c.want) << c.path;
    }
}

TEST(ExpandPath, ALongResultIsCutTo79) {
    FakeDosPaths dos;
    // The full name would take 3 + 60 + 1 + 30 = 94 characters. The cut to 79 leaves 15 of the 30
    // letters of the file name.
    dos.directories['C'] = std::string(60, 'D');
    PathText full = ExpandPath(dos, PathText(std::string(30, 'f')));
    EXPECT_EQ(full.Length(), 79u);
    EXPECT_EQ(full.View().substr(0, 4), "C:\\D");
    EXPECT_EQ(full.Last(), 'F');
}

TEST(FindOnPath, TriesTheNameThenEachPathDirectory) {
    FakeDosPaths dos;
    dos.pathVariable = "C:\\DOS;;A:;D:\\BIN\\;c:\\tools";
    dos.files = {"c:\\tools\\PKZIP.EXE"};
    EXPECT_EQ(FindOnPath(dos, "PKZIP.EXE").View(), "C:\\TOOLS\\PKZIP.EXE");
    EXPECT_EQ(dos.asked, (std::vector<std::string>{"PKZIP.EXE", "C:\\DOS\\PKZIP.EXE", "A:PKZIP.EXE",
                                                   "D:\\BIN\\PKZIP.EXE", "c:\\tools\\PKZIP.EXE"}));
}

TEST(FindOnPath, TheCurrentDirectoryComesFirstAndIsExpanded) {
    FakeDosPaths dos;
    dos.pathVariable = "C:\\DOS";
    // The file exists in both places, and the one in the current directory has to win.
    dos.files = {"sort.exe", "C:\\DOS\\sort.exe"};
    EXPECT_EQ(FindOnPath(dos, "sort.exe").View(), "C:\\QM\\SORT.EXE");
}

TEST(FindOnPath, NothingFoundGivesEmptyText) {
    FakeDosPaths dos;
    EXPECT_EQ(FindOnPath(dos, "X.EXE").View(), "");
    // The joined name would have 75 + 6 = 81 characters, two more than a path holds.
    dos.pathVariable = "C:\\DOS;" + std::string(75, 'L');
    dos.files = {(std::string(75, 'L') + "\\X.EXE").substr(0, 79)};
    // The candidate does not fit a path; its cut form would name another file.
    EXPECT_EQ(FindOnPath(dos, "X.EXE").View(), "");
}

TEST(ProgramFiles, NamesBesideTheProgramFile) {
    FakeDosPaths dos;
    dos.currentDrive = 'D';
    EXPECT_EQ(ProgramDirFile(dos, "fs1.qmn").View(), "C:\\QM\\FS1.QMN");
}

}  // namespace
}  // namespace qm
