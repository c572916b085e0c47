#include "platform/hostdosfiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "support/tempdir.h"

namespace qm {
namespace {

using testing::TempDir;

// Drive C: and the volume FS1/SYS: (mapped to F:) side by side with a directory that
// neither may reach.
class HostDosFilesTest : public ::testing::Test {
protected:
    HostDosFilesTest() {
        tmp.MakeDir("c/sub");
        tmp.MakeDir("sys/qm");
        tmp.MakeDir("outside");
        tmp.Write("outside/secret.txt", "secret");
        tmp.Write("c/sub/readme.txt", "hello");
        tmp.Write("sys/qm/x.log", "log");
        description.drives.push_back({'C', tmp / "c", "QM"});
        description.servers.push_back({"FS1", "127.0.0.1", 5240, 3, 1});
        description.volumes.push_back({"FS1", "SYS:", tmp / "sys"});
        description.maps.push_back({'F', "FS1", "SYS:", ""});
        description.home = "C:\\";
    }
    HostDosFiles& Dos() {
        if (!dos) dos = std::make_unique<HostDosFiles>(description);
        return *dos;
    }
    std::string ReadAll(const std::string& dosPath) {
        DosHandle h = 0;
        if (Dos().Open(dosPath, DosAccess::ReadDenyNone, h) != 0) return "<error>";
        char buffer[100];
        std::uint16_t done = 0;
        Dos().Read(h, buffer, sizeof buffer, done);
        Dos().Close(h);
        return std::string(buffer, done);
    }

    TempDir tmp;
    WorkstationDescription description;
    std::unique_ptr<HostDosFiles> dos;
};

TEST_F(HostDosFilesTest, OpensALowerCaseHostFileByItsDosName) {
    EXPECT_EQ(ReadAll("C:\\SUB\\README.TXT"), "hello");
    EXPECT_EQ(ReadAll("c:/sub/ReadMe.Txt"), "hello");
}

TEST_F(HostDosFilesTest, CreatesNewFilesWithUpperCaseNames) {
    DosHandle h = 0;
    ASSERT_EQ(Dos().Create("C:\\sub\\new.dat", 0, h), 0);
    std::uint16_t done = 0;
    EXPECT_EQ(Dos().Write(h, "abc", 3, done), 0);
    EXPECT_EQ(Dos().Close(h), 0);
    EXPECT_EQ(tmp.Read("c/sub/NEW.DAT"), "abc");
    EXPECT_FALSE(tmp.Exists("c/sub/new.dat"));
}

TEST_F(HostDosFilesTest, ServerVolumeFormsReachTheVolume) {
    for (const char* path : {"F:\\QM\\X.LOG", "FS1\\SYS:\\QM\\X.LOG", "FS1/SYS:QM\\X.LOG", "SYS:QM\\X.LOG",
                             "\\\\FS1\\SYS\\QM\\X.LOG"})
        EXPECT_EQ(ReadAll(path), "log") << path;
    EXPECT_EQ(ReadAll("FS2/SYS:QM\\X.LOG"), "<error>");
}

TEST_F(HostDosFilesTest, DotDotAtTheRootStaysThere) {
    EXPECT_EQ(ReadAll("C:\\..\\..\\..\\SUB\\README.TXT"), "hello");
    DosHandle h = 0;
    EXPECT_EQ(Dos().Open("C:\\..\\OUTSIDE\\SECRET.TXT", DosAccess::ReadDenyNone, h), DosError::PathNotFound);
}

TEST_F(HostDosFilesTest, ANameWithAZeroByteOrAControlCharacterNeverReachesTheHost) {
    using namespace std::string_literals;
    for (bool componentWalk : {false, true}) {
        HostDosFiles fresh(description);
        if (componentWalk) fresh.UseComponentWalk();
        DosHandle h = 0;
        // Cut at the zero byte, the name would create SUB\X.
        EXPECT_EQ(fresh.Create("C:\\SUB\\X\0Y"s, 0, h), DosError::PathNotFound);
        EXPECT_EQ(fresh.Create("C:\\SUB\\BELL\a.TXT", 0, h), DosError::PathNotFound);
    }
    EXPECT_EQ(tmp.EntryCount("c/sub"), 1);
}

TEST_F(HostDosFilesTest, LinksLeavingTheRootAreAccessDeniedInBothWalks) {
    ASSERT_EQ(::symlink("../outside", (tmp / "c/up").c_str()), 0);
    ASSERT_EQ(::symlink((tmp / "outside").c_str(), (tmp / "c/abs").c_str()), 0);
    ASSERT_EQ(::symlink("sub", (tmp / "c/inner").c_str()), 0);
    for (bool componentWalk : {false, true}) {
        HostDosFiles fresh(description);
        if (componentWalk) fresh.UseComponentWalk();
        DosHandle h = 0;
        EXPECT_EQ(fresh.Open("C:\\UP\\SECRET.TXT", DosAccess::ReadDenyNone, h), DosError::AccessDenied);
        EXPECT_EQ(fresh.Open("C:\\ABS\\SECRET.TXT", DosAccess::ReadDenyNone, h), DosError::AccessDenied);
        EXPECT_EQ(fresh.Create("C:\\UP\\NEW.TXT", 0, h), DosError::AccessDenied);
        ASSERT_EQ(fresh.Open("C:\\INNER\\README.TXT", DosAccess::ReadDenyNone, h), 0) << componentWalk;
        fresh.Close(h);
    }
    EXPECT_FALSE(tmp.Exists("outside/NEW.TXT"));
}

TEST_F(HostDosFilesTest, SecondOpenForWritingIsRefusedLocallyAndOnTheNetwork) {
    tmp.Write("sys/qm/jobs.qmn", "x");
    struct Case {
        const char* path;
        int refused;
    };
    for (auto c : {Case{"C:\\SUB\\README.TXT", DosError::AccessDenied}, Case{"F:\\QM\\JOBS.QMN", DosError::HardwareFailure}}) {
        DosHandle first = 0, second = 0, reader = 0;
        ASSERT_EQ(Dos().Open(c.path, DosAccess::ReadWriteCompatibility, first), 0);
        EXPECT_EQ(Dos().Open(c.path, DosAccess::ReadWriteCompatibility, second), c.refused) << c.path;
        EXPECT_EQ(Dos().Create(c.path, 0, second), c.refused) << c.path;
        EXPECT_EQ(Dos().Open(c.path, DosAccess::ReadDenyNone, reader), 0);
        Dos().Close(reader);
        Dos().Close(first);
        EXPECT_EQ(Dos().Open(c.path, DosAccess::ReadWriteCompatibility, second), 0);
        Dos().Close(second);
    }
    EXPECT_EQ(tmp.Read("c/sub/readme.txt"), "hello");  // the refused create truncated nothing
}

TEST_F(HostDosFilesTest, AttributesRoundTrip) {
    const std::string name = "C:\\SUB\\README.TXT";
    const std::uint8_t set = DosAttribute::ReadOnly | DosAttribute::Hidden | DosAttribute::Archive;
    ASSERT_EQ(Dos().SetAttributes(name, set), 0);
    std::uint8_t attributes = 0;
    ASSERT_EQ(Dos().GetAttributes(name, attributes), 0);
    EXPECT_EQ(attributes, set);
    struct stat status {};
    ::stat((tmp / "c/sub/readme.txt").c_str(), &status);
    EXPECT_EQ(status.st_mode & S_IWUSR, 0u);
    DosHandle h = 0;
    EXPECT_EQ(Dos().Open(name, DosAccess::ReadWriteCompatibility, h), DosError::AccessDenied);
    EXPECT_EQ(Dos().Delete(name), DosError::AccessDenied);

    ASSERT_EQ(Dos().SetAttributes(name, 0), 0);
    ASSERT_EQ(Dos().GetAttributes(name, attributes), 0);
    EXPECT_EQ(attributes, 0);
    ASSERT_EQ(Dos().GetAttributes("C:\\SUB", attributes), 0);
    EXPECT_EQ(attributes, DosAttribute::Directory);
}

TEST_F(HostDosFilesTest, WholeFileRewriteReplacesTheOldFileOnlyAtClose) {
    tmp.Write("c/jobs.qmn", "OLD");
    ::chmod((tmp / "c/jobs.qmn").c_str(), 0640);
    DosHandle h = 0, other = 0;
    ASSERT_EQ(Dos().CreateWhole("C:\\JOBS.QMN", h), 0);
    std::uint16_t done = 0;
    ASSERT_EQ(Dos().Write(h, "NEWER", 5, done), 0);
    EXPECT_EQ(tmp.Read("c/jobs.qmn"), "OLD");
    EXPECT_EQ(Dos().Open("C:\\JOBS.QMN", DosAccess::ReadWriteCompatibility, other), DosError::AccessDenied);
    ASSERT_EQ(Dos().Close(h), 0);
    EXPECT_EQ(tmp.Read("c/jobs.qmn"), "NEWER");
    struct stat status {};
    ::stat((tmp / "c/jobs.qmn").c_str(), &status);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(tmp.EntryCount("c"), 2);  // sub and the file, nothing left beside it

    ASSERT_EQ(Dos().CreateWhole("C:\\JOBS.QMN", h), 0);
    ASSERT_EQ(Dos().Write(h, "X", 1, done), 0);
    ASSERT_EQ(Dos().Discard(h), 0);
    EXPECT_EQ(tmp.Read("c/jobs.qmn"), "NEWER");
    EXPECT_EQ(tmp.EntryCount("c"), 2);

    ASSERT_EQ(Dos().CreateWhole("C:\\NEW.QMN", h), 0);
    ASSERT_EQ(Dos().Close(h), 0);
    EXPECT_TRUE(tmp.Exists("c/NEW.QMN"));
}

TEST_F(HostDosFilesTest, FindFirstListsTheLabelAndHonoursTheMask) {
    tmp.Write("c/sub/hidden.txt", "h");
    ASSERT_EQ(Dos().SetAttributes("C:\\SUB\\HIDDEN.TXT", DosAttribute::Hidden), 0);
    DosFindState state;
    DosFindEntry entry;
    ASSERT_EQ(Dos().FindFirst("C:\\*.*", DosAttribute::VolumeLabel, state, entry), 0);
    EXPECT_EQ(entry.name, "QM");
    EXPECT_EQ(entry.attributes, DosAttribute::VolumeLabel);
    EXPECT_EQ(Dos().FindNext(state, entry), DosError::NoMoreFiles);

    ASSERT_EQ(Dos().FindFirst("C:\\SUB\\*.TXT", 0, state, entry), 0);
    EXPECT_EQ(entry.name, "README.TXT");
    EXPECT_EQ(entry.size, 5u);
    EXPECT_EQ(Dos().FindNext(state, entry), DosError::NoMoreFiles);
    ASSERT_EQ(Dos().FindFirst("C:\\SUB\\*.TXT", DosAttribute::Hidden, state, entry), 0);
    EXPECT_EQ(state.entries.size(), 2u);

    tmp.MakeDir("empty");
    description.drives.push_back({'E', tmp / "empty", ""});
    HostDosFiles fresh(description);
    EXPECT_EQ(fresh.FindFirst("E:\\*.*", 0x3F, state, entry), DosError::NoMoreFiles);
}

TEST_F(HostDosFilesTest, CurrentDirectoriesAreKeptPerDrive) {
    description.current = "C:\\SUB";
    description.maps.push_back({'G', "FS1", "SYS:", "QM"});
    std::string directory;
    ASSERT_EQ(Dos().CurrentDirectory('C', directory), 0);
    EXPECT_EQ(directory, "SUB");
    EXPECT_EQ(ReadAll("README.TXT"), "hello");
    EXPECT_EQ(ReadAll("G:X.LOG"), "log");
    EXPECT_EQ(Dos().ChangeDirectory("C:\\NOWHERE"), DosError::PathNotFound);
    ASSERT_EQ(Dos().ChangeDirectory("C:\\"), 0);
    ASSERT_EQ(Dos().CurrentDirectory('C', directory), 0);
    EXPECT_EQ(directory, "");
    EXPECT_EQ(Dos().SelectDrive('Q'), DosError::InvalidDrive);
}

TEST_F(HostDosFilesTest, PrnIsThePrinterInAnyDirectoryAndCase) {
    for (const char* path : {"PRN", "prn", "C:\\DIR\\Prn", "PRN.TXT"}) EXPECT_TRUE(Dos().IsPrinter(path)) << path;
    for (const char* path : {"PRINT", "C:\\PRN\\X.TXT", "LPT1"}) EXPECT_FALSE(Dos().IsPrinter(path)) << path;
}

TEST_F(HostDosFilesTest, MissingVolumeDirectoryIsNotReady) {
    description.drives.push_back({'D', tmp / "gone", ""});
    DosHandle h = 0;
    EXPECT_EQ(Dos().Open("D:\\X", DosAccess::ReadDenyNone, h), DosError::DriveNotReady);
    EXPECT_EQ(Dos().Open("Q:\\X", DosAccess::ReadDenyNone, h), DosError::InvalidDrive);
    EXPECT_EQ(Dos().Open("C:\\NO\\X", DosAccess::ReadDenyNone, h), DosError::PathNotFound);
    EXPECT_EQ(Dos().Open("C:\\X", DosAccess::ReadDenyNone, h), DosError::FileNotFound);
}

}  // namespace
}  // namespace qm
