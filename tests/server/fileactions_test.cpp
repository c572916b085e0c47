// The actions on what a scan found: the test string taken out, the file erased or moved,
// and each only on the file that was scanned.
#include "server/scan/scanner.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "scanrun.h"
#include "support/testsignatures.h"
#include "volumefixture.h"

namespace qm::server {
namespace {

using qm::testing::Tar;
using qm::testing::Zip;
using testing::kEicar;
using testing::kEicarName;
using testing::ScanJob;
using testing::ScanRun;
using testing::TempTree;

TEST(Scanner, RemoveKeepsTheRestOfTheBytesAndTheMode) {
    ScanRun run;
    run.tree.Write("SYS/A.COM", "head" + kEicar + "tail");
    ::chmod(run.tree.Path("SYS/A.COM").c_str(), 0750);
    JobRecord job = ScanJob();
    job.SetAction(JobRecord::kRemoveVirus);
    ScanCounts counts = run.Run(job);
    EXPECT_EQ(run.tree.Read("SYS/A.COM"), "headtail");
    struct stat info {};
    ::stat(run.tree.Path("SYS/A.COM").c_str(), &info);
    // The mode was set with chmod rather than at creation, so the umask of whoever runs the tests
    // has no say in the expected value.
    EXPECT_EQ(info.st_mode & 0777, 0750u);
    EXPECT_EQ(counts.virusesFound, 1);
    EXPECT_EQ(counts.filesLeft, 0);
    // The default-constructed iterator is the end, so this counts the directory's entries: a
    // working copy left beside the cleaned file would make it 2.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(run.tree.Path("SYS")), {}), 1);
}

TEST(Scanner, EraseRemovesTheFile) {
    ScanRun run;
    run.tree.Write("SYS/A.COM", kEicar);
    JobRecord job = ScanJob();
    job.SetAction(JobRecord::kEraseFile);
    ScanCounts counts = run.Run(job);
    EXPECT_FALSE(run.tree.Exists("SYS/A.COM"));
    EXPECT_EQ(counts.filesLeft, 0);
    EXPECT_NE(run.Log().find("- erased"), std::string::npos);
}

TEST(Scanner, MoveGivesClashesTheNextFreeNumberedExtension) {
    ScanRun run;
    run.tree.Write("SYS/QUARANT/A.COM", "old");
    run.tree.Write("SYS/QUARANT/A.000", "older");
    run.tree.Write("SYS/A.COM", kEicar);
    run.tree.Write("SYS/SUB/A.COM", kEicar);
    run.tree.Write("SYS/B.COM", kEicar);
    JobRecord job = ScanJob();
    job.SetAction(JobRecord::kMoveFile);
    job.SetMovePath("SYS:\\QUARANT");
    ScanCounts counts = run.Run(job);
    EXPECT_EQ(counts.virusesFound, 3);  // the quarantine's own files are not scanned again
    EXPECT_EQ(counts.filesLeft, 0);
    // Both files named A.COM hold the same bytes, so the checks hold whichever of SYS and SYS/SUB
    // the scan reaches first.
    EXPECT_EQ(run.tree.Read("SYS/QUARANT/A.001"), kEicar);
    EXPECT_EQ(run.tree.Read("SYS/QUARANT/A.002"), kEicar);
    EXPECT_EQ(run.tree.Read("SYS/QUARANT/B.COM"), kEicar);
    EXPECT_EQ(run.tree.Read("SYS/QUARANT/A.COM"), "old");
    EXPECT_FALSE(run.tree.Exists("SYS/A.COM"));
    EXPECT_NE(run.Log().find("- moved to SYS:\\QUARANT\\A.001"), std::string::npos) << run.Log();
}

TEST(Scanner, MovePathIsCreatedWhenMissing) {
    ScanRun run;
    run.tree.Write("SYS/A.COM", kEicar);
    JobRecord job = ScanJob();
    job.SetAction(JobRecord::kMoveFile);
    job.SetMovePath("SYS:\\VIRUS\\HELD");
    // Under a usual mask such as 022, a directory requested with too wide a mode would show up
    // narrower than requested; with 0 stat shows the mode as asked for. The mask belongs to the
    // whole process, so it is put back right after the run.
    const mode_t mask = ::umask(0);  // the directories are made 0700 whatever the umask allows
    run.Run(job);
    ::umask(mask);
    EXPECT_EQ(run.tree.Read("SYS/VIRUS/HELD/A.COM"), kEicar);
    // A file moved out of a directory only its owner may enter is no one else's to read there.
    for (const char* made : {"SYS/VIRUS", "SYS/VIRUS/HELD"}) {
        struct stat info {};
        ASSERT_EQ(::stat(run.tree.Path(made).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0700u) << made;
    }
}

TEST(Scanner, ScanOnlyLeavesEveryInfectedFile) {
    ScanRun run;
    run.tree.Write("SYS/A.COM", kEicar);
    run.tree.Write("SYS/B.EXE", kEicar);
    run.tree.Write("SYS/C.COM", "clean");
    ScanCounts counts = run.Run(ScanJob());
    EXPECT_EQ(counts.filesScanned, 3);
    EXPECT_EQ(counts.virusesFound, 2);
    // filesLeft counts infected files still in place, not files in general: the clean C.COM is
    // among the three scanned but not here.
    EXPECT_EQ(counts.filesLeft, 2);
    EXPECT_EQ(run.tree.Read("SYS/A.COM"), kEicar);
}

TEST(Scanner, AFileChangedBetweenItsScanAndTheActionIsLeftInPlace) {
    // Between the scan and the action the name gets a clean replacement (an editor saving
    // by rename) or the scanned file grows in place: neither is removed, erased or moved.
    struct Case { std::uint8_t action; bool replaced; };
    // kScanOnly has only the replaced case: it does nothing to the file, so what matters there is
    // which file the restored access date lands on.
    for (auto c : std::initializer_list<Case>{{JobRecord::kRemoveVirus, true},
                                               {JobRecord::kEraseFile, true},
                                               {JobRecord::kMoveFile, true},
                                               {JobRecord::kScanOnly, true},
                                               {JobRecord::kRemoveVirus, false},
                                               {JobRecord::kEraseFile, false},
                                               {JobRecord::kMoveFile, false}}) {
        ScanRun run;
        run.tree.Write("SYS/A.COM", "head" + kEicar);
        // At 74 bytes this is longer than the scanned file's 72 (4 + 68). Cutting 68 bytes at
        // offset 4 out of whatever now bears the name would therefore succeed, and show up as a
        // damaged replacement in the comparison below.
        const std::string replacement = "a clean program of more than sixty-eight bytes, saved while it was scanned";
        // The hook captures by reference, which holds because run.Run is called within the same
        // loop pass. A failed ASSERT_EQ leaves only the lambda, so the file then stays unchanged
        // and the checks after the run fail too.
        run.settings.afterScan = [&](const std::string& dosPath) {
            ASSERT_EQ(dosPath, "SYS:\\A.COM");
            if (c.replaced) {
                run.tree.Write("SYS/A.NEW", replacement);
                // The first time is the access time, the second the modification time. They are
                // set before the rename, so the replacement already carries them when it takes
                // over the name.
                const timespec times[2] = {{5000000, 0}, {6000000, 0}};
                ::utimensat(AT_FDCWD, run.tree.Path("SYS/A.NEW").c_str(), times, 0);
                // The rename puts another inode under the name; the scanned file lives on only
                // through descriptors still open on it.
                std::filesystem::rename(run.tree.Path("SYS/A.NEW"), run.tree.Path("SYS/A.COM"));
            } else {
                // Appending keeps the same inode and grows the file from 72 to 76 bytes, so
                // comparing the file's identity alone would not notice this change.
                std::ofstream(run.tree.Path("SYS/A.COM"), std::ios::app) << "more";
            }
        };
        JobRecord job = ScanJob();
        job.SetAction(c.action);
        job.SetMovePath("SYS:\\QUARANT");
        job.SetRestoreAccessDate(1);
        const ScanCounts counts = run.Run(job);
        const std::string what = std::to_string(c.action) + (c.replaced ? " replaced" : " grown");
        // This check has to come before the Read below, since reading the file may itself move its
        // access time.
        if (c.replaced) {
            // The access date is put back on the file that was read, not on the name.
            struct stat info {};
            ::stat(run.tree.Path("SYS/A.COM").c_str(), &info);
            EXPECT_EQ(info.st_atim.tv_sec, 5000000) << what;
        }
        EXPECT_EQ(run.tree.Read("SYS/A.COM"), c.replaced ? replacement : "head" + kEicar + "more") << what;
        EXPECT_EQ(counts.virusesFound, 1) << what;
        EXPECT_EQ(counts.filesLeft, 1) << what;
        EXPECT_FALSE(run.tree.Exists("SYS/QUARANT/A.COM")) << what;
        if (c.action != JobRecord::kScanOnly) {
            EXPECT_NE(run.Log().find("SYS:\\A.COM  infected with EICAR-Test-File.UNOFFICIAL - changed during the scan, left in place\r\n"),
                      std::string::npos)
                << what << ": " << run.Log();
        }
    }
}

TEST(Scanner, RemovingTheStringKeepsTheHolesOfASparseFile) {
    ScanRun run;
    const off_t size = off_t{256} << 20;
    std::filesystem::create_directories(run.tree.Path("SYS"));
    {
        UniqueFd fd(::open(run.tree.Path("SYS/SPARSE.COM").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
        const std::string head = "head" + kEicar;
        ASSERT_EQ(::pwrite(fd.Get(), head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
        // Writing 4 bytes at size - 4 sets the file's full length without allocating what lies
        // between, which leaves the hole the test is about.
        ASSERT_EQ(::pwrite(fd.Get(), "tail", 4, size - 4), 4);
    }
    JobRecord job = ScanJob();
    job.SetAction(JobRecord::kRemoveVirus);
    job.SetQuickScan(1);  // the file is over the engine's 100 MB limit: judged by its ends
    const ScanCounts counts = run.Run(job);
    EXPECT_EQ(counts.filesLeft, 0) << run.Log();
    struct stat info {};
    ASSERT_EQ(::stat(run.tree.Path("SYS/SPARSE.COM").c_str(), &info), 0);
    EXPECT_EQ(info.st_size, size - static_cast<off_t>(kEicar.size()));
    // st_blocks counts units of 512 bytes whatever the file system's block size is, so the product
    // is the space really allocated, to be held against a length of almost 256 MB.
    EXPECT_LT(info.st_blocks * 512, 1 << 20);  // the 256 MB hole is still a hole
    UniqueFd fd(::open(run.tree.Path("SYS/SPARSE.COM").c_str(), O_RDONLY));
    char bytes[8] = {};
    ASSERT_EQ(::pread(fd.Get(), bytes, 8, 0), 8);
    // With the 68 bytes gone, the hole that began after them now follows "head" directly and reads
    // as zeros.
    EXPECT_EQ(std::string(bytes, 8), std::string("head") + std::string(4, '\0'));
    ASSERT_EQ(::pread(fd.Get(), bytes, 4, info.st_size - 4), 4);
    EXPECT_EQ(std::string(bytes, 4), "tail");
}

TEST(Scanner, RemovingTheStringLeavesTheFileWhenTheVolumeLacksRoomForTheCopy) {
    ScanRun run;
    run.tree.Write("SYS/A.COM", "head" + kEicar + std::string(8192, 'x'));
    // The hook replaces the question to the file system, so no volume has to be filled: the
    // cleaned file would need 4 + 8192 = 8196 bytes, and 4096 are reported free.
    run.settings.actions.spaceAvailable = [](int) { return std::uint64_t{4096}; };
    JobRecord job = ScanJob();
    job.SetAction(JobRecord::kRemoveVirus);
    const ScanCounts counts = run.Run(job);
    EXPECT_EQ(counts.filesLeft, 1);
    EXPECT_EQ(run.tree.Read("SYS/A.COM"), "head" + kEicar + std::string(8192, 'x'));
    EXPECT_NE(run.Log().find("SYS:\\A.COM  infected with EICAR-Test-File.UNOFFICIAL - can't be removed: not enough space"),
              std::string::npos)
        << run.Log();
    // A refused removal must not leave a partial copy either, so A.COM is the single entry.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(run.tree.Path("SYS")), {}), 1);
}

TEST(Scanner, RemoveLeavesAnArchiveThatHoldsTheTestFileWhole) {
    // The members of a tar and of a stored zip stand in it as they are, so the test string
    // matches in the archive's own bytes too; cut out, it would take the other members with it.
    const qm::testing::TempDir made;
    const std::vector<std::pair<std::string, std::string>> members{{"README.TXT", "Games.\r\n"}, {"EICAR.COM", kEicar}};
    for (const std::string& archive : {Zip(made, members, true), Tar(made, members)}) {
        // A compressed member would not show the test string in the archive's bytes, and the test
        // would then pass without trying the case it is for.
        ASSERT_NE(archive.find(kEicar), std::string::npos) << "a member stands in the archive as it is";
        ScanRun run;
        run.tree.Write("SYS/GAMES.COM", archive);
        run.tree.Write("SYS/TEST.COM", "head" + kEicar + "tail");
        JobRecord job = ScanJob();
        job.SetAction(JobRecord::kRemoveVirus);
        const ScanCounts counts = run.Run(job);
        // EXPECT_TRUE on the comparison rather than EXPECT_EQ keeps a failure from printing the
        // binary archive.
        EXPECT_TRUE(run.tree.Read("SYS/GAMES.COM") == archive) << "the archive was changed";
        EXPECT_EQ(run.tree.Read("SYS/TEST.COM"), "headtail");
        EXPECT_EQ(counts.virusesFound, 2);
        // Both files are counted as infected, but TEST.COM was cleaned, so the archive alone
        // remains.
        EXPECT_EQ(counts.filesLeft, 1);
        EXPECT_NE(run.Log().find("SYS:\\GAMES.COM  infected with " + kEicarName +
                                 " - not removed (only the test string can be taken out of a file), left in place\r\n"),
                  std::string::npos)
            << run.Log();
    }
}

// The bytes of a POSIX access ACL as the kernel keeps it in system.posix_acl_access: the
// owner rw-, user 4242 r--, the owning group r--, the mask r--, others nothing.
std::string AccessAcl() {
    std::string bytes;
    // Appends the low size bytes of value, least significant first, as this format wants on any
    // host: put(4242, 4) gives 92 10 00 00 in hex.
    const auto put = [&](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    put(2, 4);  // the version
    const std::uint32_t none = 0xFFFFFFFF;
    // The kernel accepts the entries only in this order of tags. The id matters just for the named
    // user, the others carry the undefined id. The permissions agree with mode 0640, whose group
    // bits show the mask once an ACL has one. The result is 4 + 5 * 8 = 44 bytes.
    for (const auto& [tag, permissions, id] : std::initializer_list<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>>{
             {0x01, 6, none}, {0x02, 4, 4242}, {0x04, 4, none}, {0x10, 4, none}, {0x20, 0, none}}) {
        put(tag, 2);
        put(permissions, 2);
        put(id, 4);
    }
    return bytes;
}

// An attribute that is missing, unreadable or longer than 256 bytes comes back as an empty string,
// which differs from both values the test expects.
std::string Attribute(const std::filesystem::path& path, const char* name) {
    char value[256];
    const ssize_t n = ::getxattr(path.c_str(), name, value, sizeof value);
    return n < 0 ? std::string() : std::string(value, static_cast<std::size_t>(n));
}

TEST(Scanner, RemoveKeepsOwnerModeAclAndAttributesOrLeavesTheFileAsItWas) {
    const std::string infected = "head" + kEicar + "tail";
    {
        ScanRun run;
        run.tree.Write("SYS/A.COM", infected);
        const auto path = run.tree.Path("SYS/A.COM");
        // Only a privileged process may give a file away. For other users the file keeps their own
        // ids, and the owner checks below compare those instead.
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(path.c_str(), 4242, 4243), 0);  // a user's file
        }
        ::chmod(path.c_str(), 0640);
        const std::string acl = AccessAcl();
        // Where the file system keeps neither, the owner and the mode are still checked.
        const bool attributes = ::setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0 &&
                                ::setxattr(path.c_str(), "user.qm.note", "kept", 4, 0) == 0;
        // Taken after the ACL is set, because setting an access ACL may rewrite the mode bits.
        struct stat before {};
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        JobRecord job = ScanJob();
        job.SetAction(JobRecord::kRemoveVirus);
        EXPECT_EQ(run.Run(job).filesLeft, 0) << run.Log();
        EXPECT_EQ(run.tree.Read("SYS/A.COM"), "headtail");
        struct stat after {};
        ASSERT_EQ(::stat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
        if (attributes) {
            EXPECT_EQ(Attribute(path, "system.posix_acl_access"), acl);
            EXPECT_EQ(Attribute(path, "user.qm.note"), "kept");
        }
    }
    {
        // A server without the right to give the copy the file's owner (the packaged unit has
        // no CAP_CHOWN) leaves the file as it is.
        ScanRun run;
        run.tree.Write("SYS/A.COM", infected);
        // Fails like a chown without the right to it, whoever runs the test, root included. The
        // errno set here is what the log line spells out as "Operation not permitted".
        run.settings.actions.changeOwner = [](int, uid_t, gid_t) {
            errno = EPERM;
            return -1;
        };
        JobRecord job = ScanJob();
        job.SetAction(JobRecord::kRemoveVirus);
        EXPECT_EQ(run.Run(job).filesLeft, 1);
        EXPECT_EQ(run.tree.Read("SYS/A.COM"), infected);
        EXPECT_NE(run.Log().find("SYS:\\A.COM  infected with " + kEicarName +
                                 " - can't be removed: the cleaned copy can't keep the file's owner (Operation not permitted)\r\n"),
                  std::string::npos)
            << run.Log();
        // The copy that could not get its owner must be gone again, leaving the original alone in
        // the directory.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(run.tree.Path("SYS")), {}), 1);
    }
}

// Sets or clears a directory's append-only flag; false where this user or file system can't.
bool SetAppendOnly(const std::filesystem::path& dir, bool on) {
    const UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY));
    int flags = 0;
    if (!fd.Valid() || ::ioctl(fd.Get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
    // The flags are read first and just this one bit is changed, so the directory's other flags,
    // such as those the file system sets itself, are written back as they were.
    flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
    return ::ioctl(fd.Get(), FS_IOC_SETFLAGS, &flags) == 0;
}

// An append-only directory lets files be created but not deleted or renamed. A cleaned copy made
// there could neither take the original's name nor be removed again, so the removal has to be
// refused before anything is created.
TEST(Scanner, RemoveInAnAppendOnlyDirectoryLeavesNothingBehind) {
    ScanRun run;
    run.tree.Write("SYS/LOGS/A.COM", "head" + kEicar + "tail");
    const auto dir = run.tree.Path("SYS/LOGS");
    if (!SetAppendOnly(dir, true)) GTEST_SKIP() << "an append-only directory needs CAP_LINUX_IMMUTABLE and ext4 or the like";
    // Clears the flag on every way out of the test, a failed check included. It is declared after
    // run and so destroyed before it, while nothing in the directory can be deleted as long as the
    // flag is set.
    struct Cleared {
        std::filesystem::path dir;
        ~Cleared() { SetAppendOnly(dir, false); }
    } cleared{dir};
    JobRecord job = ScanJob();
    job.SetAction(JobRecord::kRemoveVirus);
    // Repeated because leftovers would add up: one stray copy per run would make the count below 3
    // instead of 1.
    for (int runs = 0; runs < 2; ++runs) EXPECT_EQ(run.Run(job).filesLeft, 1);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1) << run.Log();
    EXPECT_EQ(run.tree.Read("SYS/LOGS/A.COM"), "head" + kEicar + "tail");
    EXPECT_NE(run.Log().find("SYS:\\LOGS\\A.COM  infected with " + kEicarName +
                             " - can't be removed: its directory is append-only\r\n"),
              std::string::npos)
        << run.Log();
}

}  // namespace
}  // namespace qm::server
