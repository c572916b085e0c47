#include <gtest/gtest.h>

#include "platform/workstationfile.h"
#include "support/tempdir.h"

namespace qm {
namespace {

using testing::TempDir;

// Root can write PREFIX/bin; an installed console must still keep its job lists and
// settings in the user's data directory, not in the prefix.
TEST(InstalledProgram, WritablePrefixBinStillUsesTheDataDirectory) {
    TempDir tmp;
    tmp.MakeDir("usr/bin");
    tmp.MakeDir("usr/share/quillmar");
    tmp.Write("usr/share/quillmar/VERAZ.HLP", "help");
    WorkstationDescription d = DefaultWorkstation(tmp / "usr/bin", tmp / "usr/bin", tmp / "home/.local/share");
    ASSERT_EQ(d.drives.size(), 1u);
    EXPECT_EQ(d.drives[0].hostDirectory, tmp / "home/.local/share/quillmar");
    EXPECT_EQ(tmp.Read("home/.local/share/quillmar/VERAZ.HLP"), "help");
    // The working directory lies outside drive C: there.
    EXPECT_EQ(d.current, "C:\\");
}

TEST(InstalledProgram, KeepsTheUsersCopyOfTheHelpFile) {
    TempDir tmp;
    tmp.MakeDir("usr/bin");
    tmp.MakeDir("usr/share/quillmar");
    tmp.Write("usr/share/quillmar/VERAZ.HLP", "installed");
    tmp.MakeDir("data/quillmar");
    tmp.Write("data/quillmar/VERAZ.HLP", "own");
    DefaultWorkstation(tmp / "usr/bin", tmp.Path(), tmp / "data");
    EXPECT_EQ(tmp.Read("data/quillmar/VERAZ.HLP"), "own");
}

}  // namespace
}  // namespace qm
