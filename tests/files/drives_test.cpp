#include "files/drives.h"

#include <gtest/gtest.h>

#include "files/dosfilepaths.h"
#include "support/filesfixture.h"
#include "platform/programexit.h"
#include "support/toolkitfixture.h"

namespace qm {
namespace {

using Op = DosFiles::Operation;
using testing::FilesTest;

TEST_F(FilesTest, TwoLettersForOneVolumeGiveOneEntry) {
    tmp.MakeDir("sys/users/bob");
    // F is not added here: the fixture already maps it to the root of SYS: on FS1. G repeats that
    // volume and H names a directory below it, so three letters give two entries.
    description.maps.push_back({'G', "FS1", "SYS:", ""});
    description.maps.push_back({'H', "FS1", "SYS:", "USERS\\BOB"});
    Start();
    ASSERT_EQ(disk->drives.AttachedDrives.size(), 2u);
    EXPECT_EQ(disk->drives.NetworkDriveCount, 2);
    const AttachedDrive& f = disk->drives.AttachedDrives[0];
    EXPECT_EQ(f.drive, 'F');
    EXPECT_EQ(f.serverName, "FS1");
    EXPECT_EQ(f.volumePath, "SYS:");
    // Bit 0 stands for A, so G is bit 6. The second letter is kept in this set instead of getting
    // an entry of its own.
    EXPECT_TRUE(f.otherDrives.test('G' - 'A'));
    EXPECT_EQ(disk->drives.AttachedDrives[1].volumePath, "SYS:USERS\\BOB");
    EXPECT_TRUE(disk->drives.DriveKind('G'));
    EXPECT_EQ(disk->drives.LastDriveKind, 17);
    EXPECT_TRUE(disk->drives.IsNetworkPath("G:\\QM\\X.LOG"));
    ASSERT_EQ(disk->drives.ServerNames.size(), 1u);
    EXPECT_EQ(disk->drives.ServerNames[0], "FS1");
    EXPECT_EQ(disk->drives.ServerCount, 1);
}

TEST_F(FilesTest, WithoutNetworkDrivesNothingIsAttached) {
    // This also takes away the F mapping that the fixture supplies.
    description.maps.clear();
    Start();
    EXPECT_EQ(disk->drives.NetworkDriveCount, 0);
    EXPECT_TRUE(disk->drives.AttachedDrives.empty());
    EXPECT_TRUE(disk->drives.ServerNames.empty());
}

TEST_F(FilesTest, NetworkPathFormsNeedNoDrive) {
    Start();
    struct Case {
        const char* path;
        bool network;
    };
    // The first three forms are known by their shape alone. F: and C: depend on the table, and the
    // unknown letter Q counts as not being on the network.
    for (auto c : std::initializer_list<Case>{{"SYS:LOGIN", true}, {"\\\\FS1\\SYS", true}, {"FS1/SYS:X", true},
                                              {"F:\\QM", true}, {"C:\\QM", false}, {"X.TXT", false},
                                              {"Q:\\X", false}})
        EXPECT_EQ(disk->drives.IsNetworkPath(c.path), c.network) << c.path;
    // The list is still empty after all seven lookups: the answer comes from the text and the
    // table, and no drive is touched.
    EXPECT_TRUE(disk->dos.calls.empty());
}

TEST_F(FilesTest, DriveReadyAcceptsAnEmptyDriveAndReportsAMissingOne) {
    // D is a known letter whose directory does not exist, while Q below is no drive at all and
    // gets a plain false without a report.
    description.drives.push_back({'D', tmp / "gone", ""});
    Start();
    EXPECT_TRUE(disk->drives.DriveReady('C', CodeSet()));
    EXPECT_EQ(shared.IoError, 0);
    EXPECT_FALSE(disk->drives.DriveReady('Q', CodeSet()));
    EXPECT_TRUE(reporter.reports.empty());

    // One retry is scripted. The first failure is reported and tried again, the second is reported
    // and given up, hence two reports and the cancel flag.
    reporter.retries = {true};
    EXPECT_FALSE(disk->drives.DriveReady('D', CodeSet()));
    EXPECT_EQ(shared.IoError, DosError::DriveNotReady);
    EXPECT_TRUE(shared.CancelFlag);
    ASSERT_EQ(reporter.reports.size(), 2u);
    EXPECT_EQ(reporter.reports[0].name, "D:");
}

TEST_F(FilesTest, VolumeLabelOrNoLabel) {
    description.drives[0].label = "MYDISKLABEL";
    description.drives.push_back({'D', tmp / "sys", ""});
    Start();
    EXPECT_EQ(disk->drives.VolumeLabel('C'), "MYDISKLABEL");
    EXPECT_EQ(disk->drives.VolumeLabel('D'), "No label");
}

TEST_F(FilesTest, RestoreStartDirectoryPutsBackDriveAndDirectory) {
    tmp.MakeDir("c/qm");
    description.current = "C:\\QM";
    Start();
    EXPECT_EQ(disk->drives.StartDrive, 'C');
    EXPECT_EQ(disk->drives.StartDirectory, "C:\\QM");
    // Drive and directory are both moved away first, so that the restore has something to do. DOS
    // keeps a current directory for each drive, so changing that of C leaves F selected.
    ASSERT_EQ(disk->dos.SelectDrive('F'), 0);
    ASSERT_EQ(disk->dos.ChangeDirectory("C:\\"), 0);
    disk->drives.RestoreStartDirectory('C');
    EXPECT_EQ(shared.IoError, 0);
    EXPECT_EQ(disk->dos.CurrentDrive(), 'C');
    EXPECT_EQ(disk->drives.StartDirectory, "C:\\QM");
}

TEST(DriveTable, TypesComeFromTheMediaOfTheDrives) {
    TestPlatform test;
    WorkstationDescription none;
    HostDosFiles host(none);
    FaultyDosFiles dos(host);
    // A is left out on purpose and must get type 0. The remote file system shares type 3 with the
    // fixed disk; only the network drive gets 4.
    dos.media = {{'C', DriveMedium::FixedDisk}, {'D', DriveMedium::RamDisk}, {'E', DriveMedium::CdRom},
                 {'N', DriveMedium::RemoteFileSystem}, {'F', DriveMedium::NetworkDrive}};
    DriveTable table(dos, test.allocator, testing::NoHalt());
    table.Startup();
    EXPECT_EQ(table.TypeOf('A'), 0);
    EXPECT_EQ(table.TypeOf('C'), 3);
    EXPECT_EQ(table.TypeOf('d'), 8);
    EXPECT_EQ(table.TypeOf('E'), 9);
    EXPECT_EQ(table.TypeOf('N'), 3);
    EXPECT_EQ(table.TypeOf('F'), 4);
    // The kind is a second coding worked out from the type: 8 becomes 0, 9 stays 9 and 4 becomes
    // 5.
    EXPECT_EQ(KindOfType(table.TypeOf('D')), 0);
    EXPECT_EQ(KindOfType(table.TypeOf('E')), 9);
    EXPECT_EQ(KindOfType(table.TypeOf('F')), 5);
}

TEST(DriveTable, WithoutMemoryTheProgramEndsWithCode8) {
    Toolkit ui;
    ui.Start();
    TestPlatform& test = ui.t;
    WorkstationDescription none;
    HostDosFiles host(none);
    DriveTable table(host, test.allocator, [&ui] { ui.windows.OutOfMemoryHalt(); });
    // Set only after ui.Start() and the constructor, so that the failure falls into Startup().
    test.allocator.FailAt(1);
    // The halt leaves by an exception, so the test can look at the exit code. Startup() returning
    // normally counts as a failure.
    try {
        table.Startup();
        FAIL() << "the program went on";
    } catch (const ProgramExit& e) {
        EXPECT_EQ(e.code, 8);
    }
    EXPECT_EQ(test.out.written, "Out of memory.\n");
}

TEST_F(FilesTest, DosPathsAnswerFromTheDrives) {
    tmp.MakeDir("c/qm");
    tmp.Write("c/qm/veraz.hlp", "h");
    description.home = "C:\\QM";
    description.current = "C:\\QM";
    Start();
    DosFilePaths paths(disk->dos, description);
    EXPECT_EQ(paths.CurrentDrive(), 'C');
    // The directory comes without the drive and the leading backslash: C:\QM gives QM.
    EXPECT_EQ(paths.CurrentDirectory('C'), "QM");
    EXPECT_TRUE(paths.IsFile("C:\\QM\\VERAZ.HLP"));
    EXPECT_FALSE(paths.IsFile("C:\\QM"));
    EXPECT_FALSE(paths.IsFile("C:\\QM\\NONE.HLP"));
    EXPECT_EQ(paths.ProgramFile(), "C:\\QM\\QMCONSOL.EXE");
    EXPECT_EQ(paths.PathVariable(), std::optional<std::string>("C:\\QM"));
}

}  // namespace
}  // namespace qm
