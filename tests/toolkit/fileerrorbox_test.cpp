// The file services' retry loop as the user sees it: the error box with the file's name,
// Retry and Quit chosen with keys.
#include <gtest/gtest.h>

#include "files/drives.h"
#include "files/drivetable.h"
#include "files/driveserverpaths.h"
#include "files/iofile.h"
#include "toolkit/errorreport.h"
#include "support/toolkitfixture.h"

namespace qm {
namespace {

struct FileErrorBox : ::testing::Test {
    FileErrorBox() {
        tk.Start();
        table.Startup();
        drives.Startup(tk.trace);
        files.Startup(tk.trace);
    }
    // The screen rows that hold the text, trimmed, joined by "|".
    std::string Box() const {
        std::string all;
        for (int r = 1; r <= 25; ++r) {
            std::string row = tk.Row(r);
            if (row.find("Drive not ready.") != std::string::npos) all += row;
        }
        return all;
    }

    Toolkit tk;
    DriveTable table{tk.t.files, tk.t.allocator, [] { FAIL() << "out of memory"; }};
    MappedDriveServerPaths shell{tk.t.drive.description};
    ErrorReport report{tk.shared, tk.boxes};
    Drives drives{tk.shared, tk.t.files, table, shell, report, tk.t.allocator, [] { FAIL() << "out of memory"; }};
    FileAccess files{tk.shared, tk.t.files, drives, report, tk.t.clock, [](int) { return 0; }};
    DataFile f;
};

TEST_F(FileErrorBox, RetryInTheBoxRepeatsTheOpenUntilItSucceeds) {
    tk.t.files.Fail(DosFiles::Operation::Open, 1, 21);
    tk.t.files.Fail(DosFiles::Operation::Create, 1, 21);
    // Enter takes the current button, Retry.
    tk.t.keyboard.Type("\r");
    files.OpenFile(f, "C:\\NEW.DAT", OpenMode::CreateOrTruncate);
    EXPECT_EQ(tk.shared.IoError, 0);
    EXPECT_FALSE(tk.shared.CancelFlag);
    EXPECT_TRUE(FileAccess::FileIsOpen(f));
    EXPECT_TRUE(tk.t.keyboard.Finished());  // the box took the Enter
    files.CloseFile(f);
}

TEST_F(FileErrorBox, QuitInTheBoxEndsTheOpenWithTheErrorKept) {
    tk.t.files.Fail(DosFiles::Operation::Open, 1, 21, true);
    tk.t.files.Fail(DosFiles::Operation::Create, 1, 21, true);
    // Q is the hot letter of Quit; the box is on the screen when the key is read.
    tk.t.keyboard.Type("Q");
    files.OpenFile(f, "C:\\NEW.DAT", OpenMode::CreateOrTruncate);
    EXPECT_EQ(tk.shared.IoError, 21);
    EXPECT_TRUE(tk.shared.CancelFlag);
    EXPECT_FALSE(FileAccess::FileIsOpen(f));
    // The box is gone again and the screen is as before.
    EXPECT_EQ(Box(), "");
}

TEST_F(FileErrorBox, TheBoxNamesTheFileAndTheError) {
    tk.t.files.Fail(DosFiles::Operation::Create, 1, 21, true);
    tk.t.files.Fail(DosFiles::Operation::Open, 1, 21, true);
    try {
        files.OpenFile(f, "C:\\NEW.DAT", OpenMode::CreateOrTruncate);
    } catch (const KeyScriptEnded&) {
        // The box waits for a key: read the screen as the user sees it then.
    }
    EXPECT_NE(Box().find("C:\\NEW.DAT - Drive not ready."), std::string::npos) << Box();
    bool buttons = false;
    for (int r = 1; r <= 25; ++r) {
        std::string row = tk.Row(r);
        if (row.find("Retry") != std::string::npos && row.find("Quit") != std::string::npos) buttons = true;
    }
    EXPECT_TRUE(buttons);
}

}  // namespace
}  // namespace qm
