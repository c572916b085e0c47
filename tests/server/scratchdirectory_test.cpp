/*
 * Runs ScratchDirectory against real directories, each test inside its own TempDir. The object is
 * built from a state directory, or from an empty string for a private directory, and Prepare then
 * makes the directory ready or returns false with a reason in error. The tests cover a fresh
 * start, leftovers and links from an earlier run, a path that must be refused, and removal when
 * the object goes out of scope.
 */
#include "server/scan/scratchdirectory.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "support/tempdir.h"

namespace qm::server {
namespace {

namespace fs = std::filesystem;

// The mask keeps the set-id and sticky bits too, so a comparison with owner_all holds only for
// exactly 0700.
fs::perms Permissions(const std::string& path) { return fs::status(path).permissions() & fs::perms::mask; }

TEST(ScratchDirectory, IsMadeBelowTheStateDirectoryForItsUserAlone) {
    const testing::TempDir temp;
    const std::string state = temp.MakeDir("state");
    ScratchDirectory scratch(state);
    EXPECT_EQ(scratch.Path(), state + "/scratch");
    std::string error;
    ASSERT_TRUE(scratch.Prepare(error)) << error;
    EXPECT_TRUE(fs::is_directory(scratch.Path()));
    EXPECT_EQ(Permissions(scratch.Path()), fs::perms::owner_all);
}

TEST(ScratchDirectory, TheStartEmptiesItAndRemovesLinksWithoutFollowingThem) {
    const testing::TempDir temp;
    const std::string state = temp.MakeDir("state");
    temp.MakeDir("outside/inner");
    temp.Write("outside/inner/keep", "outside");
    temp.Write("outside.txt", "outside");
    temp.MakeDir("state/scratch/20260101_000000-scantemp.AbCdEf12/deeper");
    temp.Write("state/scratch/20260101_000000-scantemp.AbCdEf12/deeper/unpacked", "left by a killed scan");
    temp.Write("state/scratch/loose", "x");
    fs::create_directory_symlink(temp / "outside", temp / "state/scratch/to-a-directory");
    // This link lies inside a leftover directory, so a recursive removal that followed it would
    // reach outside/inner/keep.
    fs::create_directory_symlink(temp / "outside", temp / "state/scratch/20260101_000000-scantemp.AbCdEf12/up");
    fs::create_symlink(temp / "outside.txt", temp / "state/scratch/to-a-file");
    // Its target does not exist, so a check that follows links would report nothing here, yet the
    // entry must go as well.
    fs::create_symlink(temp / "nowhere", temp / "state/scratch/dangling");

    ScratchDirectory scratch(state);
    std::string error;
    ASSERT_TRUE(scratch.Prepare(error)) << error;
    EXPECT_EQ(temp.EntryCount("state/scratch"), 0);
    EXPECT_EQ(temp.Read("outside/inner/keep"), "outside");
    EXPECT_EQ(temp.Read("outside.txt"), "outside");
}

TEST(ScratchDirectory, OneThatIsNoDirectoryOfThisUserIsRefused) {
    struct Case { const char* what; void (*make)(const testing::TempDir&); const char* why; };
    const Case cases[] = {
        {"a file", [](const testing::TempDir& t) { t.Write("state/scratch", "x"); }, "not a directory"},
        {"a link to a directory",
         [](const testing::TempDir& t) { fs::create_directory_symlink(t / "outside", t / "state/scratch"); },
         "not a directory"},
        {"another user's",
         [](const testing::TempDir& t) {
             t.MakeDir("state/scratch");
             // A failed ASSERT returns from this lambda only; the loop below still goes on to
             // Prepare.
             ASSERT_EQ(::chown((t / "state/scratch").c_str(), 65534, 65534), 0);
         },
         "not this user's directory (owner 65534)"},
    };
    for (const Case& c : cases) {
        // The label is compared as text, so it must stay equal to the one in the table.
        if (std::string(c.what) == "another user's" && ::geteuid() != 0) continue;  // only root gives a directory away
        const testing::TempDir temp;
        temp.MakeDir("state");
        temp.MakeDir("outside");
        temp.Write("outside/keep", "outside");
        c.make(temp);
        ScratchDirectory scratch(temp / "state");
        std::string error;
        EXPECT_FALSE(scratch.Prepare(error)) << c.what;
        EXPECT_EQ(error, temp / "state/scratch" + ": " + c.why) << c.what;
        EXPECT_EQ(temp.Read("outside/keep"), "outside") << c.what;
    }
}

// Without a state directory: a private directory below TMPDIR, gone with the server.
TEST(ScratchDirectory, APrivateOneIsMadeInTheTemporaryDirectoryAndRemovedAtTheEnd) {
    const testing::TempDir temp;
    const char* before = ::getenv("TMPDIR");
    // Copied because setenv may invalidate the pointer from getenv; nullopt keeps an unset
    // variable apart from an empty one.
    const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
    ::setenv("TMPDIR", temp.Path().c_str(), 1);
    {
        ScratchDirectory scratch("");
        // Restored before Prepare, so the constructor itself must have picked up TMPDIR, and a
        // failing ASSERT below cannot leave it changed for later tests.
        if (saved) ::setenv("TMPDIR", saved->c_str(), 1);
        else ::unsetenv("TMPDIR");
        std::string error;
        ASSERT_TRUE(scratch.Prepare(error)) << error;
        EXPECT_EQ(fs::path(scratch.Path()).parent_path(), fs::path(temp.Path()));
        EXPECT_EQ(Permissions(scratch.Path()), fs::perms::owner_all);
        fs::create_directories(scratch.Path() + "/20260101_000000-scantemp.AbCdEf12");
        // The temporary stream closes at the end of this statement, leaving a non-empty tree for
        // the destructor to remove.
        std::ofstream(scratch.Path() + "/20260101_000000-scantemp.AbCdEf12/unpacked") << "x";
    }
    EXPECT_EQ(temp.EntryCount("."), 0);
}

}  // namespace
}  // namespace qm::server
