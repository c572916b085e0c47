/*
 * These tests check that DOS paths, handles and error codes are mapped correctly onto host
 * directories. The fixture builds a small tree and a workstation description, from which Dos()
 * makes the object under test at its first use. A test then opens, reads, writes or searches
 * through DOS names and compares both the DOS code and the host files, which it sees directly
 * through the temporary directory. A handle from Open, Create or CreateWhole ends with Close, or
 * with Discard to give up a rewrite. Since writes may be held back, several tests look at when
 * bytes reach the host file and which call reports a failure.
 */
#include "platform/hostdosfiles.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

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
        // This directory lies right beside both roots, so a single step above either would reach
        // it.
        tmp.Write("outside/secret.txt", "secret");
        tmp.Write("c/sub/readme.txt", "hello");
        tmp.Write("sys/qm/x.log", "log");
        description.drives.push_back({'C', tmp / "c", "QM"});
        description.servers.push_back({"FS1", "127.0.0.1", 5240, 3, 1, std::nullopt});
        description.volumes.push_back({"FS1", "SYS:", tmp / "sys"});
        description.maps.push_back({'F', "FS1", "SYS:", ""});
        description.home = "C:\\";
    }
    // The object is made at the first call, so a test can still change the description before
    // that. Tests that need a second setup, or a fresh object for each walk, build their own.
    HostDosFiles& Dos() {
        if (!dos) dos = std::make_unique<HostDosFiles>(description);
        return *dos;
    }
    // Any failed open gives "<error>", whatever its code. There is one read of at most 100 bytes,
    // so longer files come back cut.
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
    // Declared last and so destroyed first, while the description and the temporary directory
    // still exist.
    std::unique_ptr<HostDosFiles> dos;
};

TEST_F(HostDosFilesTest, OpensALowerCaseHostFileByItsDosName) {
    EXPECT_EQ(ReadAll("C:\\SUB\\README.TXT"), "hello");
    EXPECT_EQ(ReadAll("c:/sub/ReadMe.Txt"), "hello");
}

// A program directory without VERAZ.HLP reads the install's help file under that name,
// only to read; a file of its own there comes first, and no other name is stood in for.
TEST_F(HostDosFilesTest, TheInstallsHelpFileStandsInForTheProgramDirectorysMissingOne) {
    tmp.MakeDir("share");
    tmp.Write("share/VERAZ.HLP", "installed");
    description.home = "C:\\SUB";
    description.installedHelpFile = tmp / "share/VERAZ.HLP";
    EXPECT_EQ(ReadAll("C:\\SUB\\VERAZ.HLP"), "installed");
    EXPECT_EQ(ReadAll("c:\\sub\\veraz.hlp"), "installed");
    EXPECT_EQ(ReadAll("C:\\VERAZ.HLP"), "<error>");
    EXPECT_EQ(ReadAll("C:\\SUB\\OTHER.HLP"), "<error>");
    DosHandle h = 0;
    EXPECT_EQ(Dos().Open("C:\\SUB\\VERAZ.HLP", DosAccess::ReadWriteCompatibility, h), DosError::FileNotFound);
    // The object already exists here, so the file is looked up at each open and the directory's
    // own one wins from now on.
    tmp.Write("c/sub/veraz.hlp", "own");
    EXPECT_EQ(ReadAll("C:\\SUB\\VERAZ.HLP"), "own");
}

TEST_F(HostDosFilesTest, CreatesNewFilesWithUpperCaseNames) {
    DosHandle h = 0;
    ASSERT_EQ(Dos().Create("C:\\sub\\new.dat", 0, h), 0);
    std::uint16_t done = 0;
    EXPECT_EQ(Dos().Write(h, "abc", 3, done), 0);
    EXPECT_EQ(Dos().Close(h), 0);
    // The existing directory is matched as sub, and only the new name is put in upper case.
    EXPECT_EQ(tmp.Read("c/sub/NEW.DAT"), "abc");
    EXPECT_FALSE(tmp.Exists("c/sub/new.dat"));
}

TEST_F(HostDosFilesTest, ServerVolumeFormsReachTheVolume) {
    // The forms are a mapped drive, server and volume with either slash, the volume alone, and a
    // UNC name, which drops the colon of SYS:.
    for (const char* path : {"F:\\QM\\X.LOG", "FS1\\SYS:\\QM\\X.LOG", "FS1/SYS:QM\\X.LOG", "SYS:QM\\X.LOG",
                             "\\\\FS1\\SYS\\QM\\X.LOG"})
        EXPECT_EQ(ReadAll(path), "log") << path;
    // FS2 is not in the description, so its name must not fall back to FS1's volume of the same
    // name.
    EXPECT_EQ(ReadAll("FS2/SYS:QM\\X.LOG"), "<error>");
}

TEST_F(HostDosFilesTest, DotDotAtTheRootStaysThere) {
    EXPECT_EQ(ReadAll("C:\\..\\..\\..\\SUB\\README.TXT"), "hello");
    DosHandle h = 0;
    // The step up is dropped, so this asks for C:\OUTSIDE, which does not exist. The code is
    // therefore path not found and not access denied.
    EXPECT_EQ(Dos().Open("C:\\..\\OUTSIDE\\SECRET.TXT", DosAccess::ReadDenyNone, h), DosError::PathNotFound);
}

TEST_F(HostDosFilesTest, ANameWithAZeroByteOrAControlCharacterNeverReachesTheHost) {
    using namespace std::string_literals;
    // Paths can be resolved in two ways, and both must give the same answers. The switch is made
    // before the object's first use.
    for (bool componentWalk : {false, true}) {
        HostDosFiles fresh(description);
        if (componentWalk) fresh.UseComponentWalk();
        DosHandle h = 0;
        // Cut at the zero byte, the name would create SUB\X.
        EXPECT_EQ(fresh.Create("C:\\SUB\\X\0Y"s, 0, h), DosError::PathNotFound);
        EXPECT_EQ(fresh.Create("C:\\SUB\\BELL\a.TXT", 0, h), DosError::PathNotFound);
    }
    // Only readme.txt is there, so neither create left a file under a shortened or changed name.
    EXPECT_EQ(tmp.EntryCount("c/sub"), 1);
}

TEST_F(HostDosFilesTest, LinksLeavingTheRootAreAccessDeniedInBothWalks) {
    // Two links lead out of the drive, one relative and one absolute. The third stays inside it
    // and must keep working.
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
    // The host side is checked too, since a create could report an error after it had made the
    // file.
    EXPECT_FALSE(tmp.Exists("outside/NEW.TXT"));
}

TEST_F(HostDosFilesTest, SecondOpenForWritingIsRefusedLocallyAndOnTheNetwork) {
    tmp.Write("sys/qm/jobs.qmn", "x");
    struct Case {
        const char* path;
        int refused;
    };
    // The same conflict has two codes: a local drive answers access denied, a network drive
    // hardware failure.
    for (auto c : {Case{"C:\\SUB\\README.TXT", DosError::AccessDenied}, Case{"F:\\QM\\JOBS.QMN", DosError::HardwareFailure}}) {
        DosHandle first = 0, second = 0, reader = 0;
        ASSERT_EQ(Dos().Open(c.path, DosAccess::ReadWriteCompatibility, first), 0);
        EXPECT_EQ(Dos().Open(c.path, DosAccess::ReadWriteCompatibility, second), c.refused) << c.path;
        EXPECT_EQ(Dos().Create(c.path, 0, second), c.refused) << c.path;
        // The first handle is still open for writing here; it blocks a second writer but not this
        // program's reader.
        EXPECT_EQ(Dos().Open(c.path, DosAccess::ReadDenyNone, reader), 0);
        Dos().Close(reader);
        Dos().Close(first);
        // Closing the first writer must release its hold, or this open would be refused as well.
        EXPECT_EQ(Dos().Open(c.path, DosAccess::ReadWriteCompatibility, second), 0);
        Dos().Close(second);
    }
    EXPECT_EQ(tmp.Read("c/sub/readme.txt"), "hello");  // the refused create truncated nothing
}

// A FIFO, a socket or a device on a drive would block an open or a read for good: every
// open takes only regular files, and answers "Access denied." at once for the rest.
TEST_F(HostDosFilesTest, OnlyRegularFilesOpenAndTheRestIsAccessDeniedAtOnce) {
    ASSERT_EQ(::mkfifo((tmp / "sys/qm/fifo.log").c_str(), 0666), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = tmp / "c/sock.log";
    // sun_path has a fixed size and strcpy does not check it. The strict comparison leaves room
    // for the final zero.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    // Binding creates the socket's entry in the directory, which the drive then sees as SOCK.LOG.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    for (const char* path : {"F:\\QM\\FIFO.LOG", "C:\\SOCK.LOG"}) {
        DosHandle h = 0;
        EXPECT_EQ(Dos().Open(path, DosAccess::ReadDenyNone, h), DosError::AccessDenied) << path;
        EXPECT_EQ(Dos().Open(path, DosAccess::ReadCompatibility, h), DosError::AccessDenied) << path;
        EXPECT_EQ(Dos().Open(path, DosAccess::ReadWriteCompatibility, h), DosError::AccessDenied) << path;
        EXPECT_EQ(Dos().Create(path, 0, h), DosError::AccessDenied) << path;
        EXPECT_EQ(Dos().CreateWhole(path, h), DosError::AccessDenied) << path;
    }
    ::close(sock);
}

// Another holder's open for writing (another program, or another open of the file)
// holds the file's lock: an open for reading does not share with it, as DOS refuses a
// sharing conflict: code 5 on a local drive, 162 on a network drive. This program's own
// writer does not stop its reads.
TEST_F(HostDosFilesTest, AReadDoesNotShareWithAnotherHoldersWriter) {
    tmp.Write("sys/qm/qmmsg.tmp", "x");
    struct Case {
        const char* path;
        const char* host;
        int refused;
    };
    for (auto c : {Case{"C:\\SUB\\README.TXT", "c/sub/readme.txt", DosError::AccessDenied},
                   Case{"F:\\QM\\QMMSG.TMP", "sys/qm/qmmsg.tmp", DosError::HardwareFailure}}) {
        // A flock lock belongs to the open file description, so this separate open conflicts with
        // the object's own opens just as another program's would.
        const int other = ::open((tmp / c.host).c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(other, 0);
        ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
        DosHandle h = 0;
        EXPECT_EQ(Dos().Open(c.path, DosAccess::ReadDenyNone, h), c.refused) << c.path;
        EXPECT_EQ(Dos().Open(c.path, DosAccess::ReadCompatibility, h), c.refused) << c.path;
        ::close(other);
        ASSERT_EQ(Dos().Open(c.path, DosAccess::ReadDenyNone, h), 0) << c.path;
        // The read took no lock of its own: a writer may still come.
        DosHandle writer = 0;
        EXPECT_EQ(Dos().Open(c.path, DosAccess::ReadWriteCompatibility, writer), 0) << c.path;
        Dos().Close(writer);
        Dos().Close(h);
    }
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
    // The read-only attribute shows on the host as a missing write permission for the owner.
    EXPECT_EQ(status.st_mode & S_IWUSR, 0u);
    DosHandle h = 0;
    EXPECT_EQ(Dos().Open(name, DosAccess::ReadWriteCompatibility, h), DosError::AccessDenied);
    EXPECT_EQ(Dos().Delete(name), DosError::AccessDenied);

    // Setting 0 takes away all three attributes, which also makes the file writable and deletable
    // again.
    ASSERT_EQ(Dos().SetAttributes(name, 0), 0);
    ASSERT_EQ(Dos().GetAttributes(name, attributes), 0);
    EXPECT_EQ(attributes, 0);
    ASSERT_EQ(Dos().GetAttributes("C:\\SUB", attributes), 0);
    EXPECT_EQ(attributes, DosAttribute::Directory);
}

TEST_F(HostDosFilesTest, WholeFileRewriteReplacesTheOldFileOnlyAtClose) {
    tmp.Write("c/jobs.qmn", "OLD");
    ::chmod((tmp / "c/jobs.qmn").c_str(), 0640);
    // The mode set above, 0640, must survive the rewrite, although the new contents come in by
    // replacing the old file.
    DosHandle h = 0, other = 0;
    ASSERT_EQ(Dos().CreateWhole("C:\\JOBS.QMN", h), 0);
    std::uint16_t done = 0;
    ASSERT_EQ(Dos().Write(h, "NEWER", 5, done), 0);
    // Until the close, a reader of the host file still sees the old contents in full.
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
    // Discard ends the handle without replacing anything, and what was written so far goes away.
    ASSERT_EQ(Dos().Discard(h), 0);
    EXPECT_EQ(tmp.Read("c/jobs.qmn"), "NEWER");
    EXPECT_EQ(tmp.EntryCount("c"), 2);

    // With no old file and nothing written, the close still creates the file, empty and with its
    // name in upper case.
    ASSERT_EQ(Dos().CreateWhole("C:\\NEW.QMN", h), 0);
    ASSERT_EQ(Dos().Close(h), 0);
    EXPECT_TRUE(tmp.Exists("c/NEW.QMN"));
}

// 1,053-byte records, as the job list file holds them, through 64 KB blocks.
std::string Records(int count) {
    std::string bytes;
    // Each record repeats one letter, so a read from the wrong place shows. Record 299 is made of
    // N, because 299 % 26 is 13.
    for (int i = 0; i < count; ++i) bytes += std::string(1053, static_cast<char>('A' + i % 26));
    return bytes;
}

// Returns the first DOS error, or DiskFull when a write takes fewer bytes without an error. The
// length must be a multiple of 1053, since each step passes a whole record.
int WriteRecords(DosFiles& dos, DosHandle h, const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size(); at += 1053) {
        std::uint16_t done = 0;
        if (int code = dos.Write(h, bytes.data() + at, 1053, done)) return code;
        if (done != 1053) return DosError::DiskFull;
    }
    return 0;
}

TEST_F(HostDosFilesTest, RecordsMoveToAndFromTheHostFileInWholeBlocks) {
    const std::string bytes = Records(300);  // 315,900 bytes: 5 blocks
    DosHandle h = 0;
    ASSERT_EQ(Dos().CreateWhole("C:\\JOBS.QMN", h), 0);
    ASSERT_EQ(WriteRecords(Dos(), h, bytes), 0);
    ASSERT_EQ(Dos().Close(h), 0);
    // Four full blocks make 262,144 bytes, and the close sends the other 53,756 as the fifth
    // write.
    EXPECT_EQ(Dos().Transfers().writes, 5u);
    EXPECT_EQ(tmp.Read("c/JOBS.QMN"), bytes);

    ASSERT_EQ(Dos().Open("C:\\JOBS.QMN", DosAccess::ReadDenyNone, h), 0);
    std::string back(bytes.size() + 10, '\0');
    std::uint16_t done = 0;
    std::size_t at = 0;
    // 300 full records are followed by a read of 0 bytes, which ends the loop.
    do {
        ASSERT_EQ(Dos().Read(h, back.data() + at, 1053, done), 0);
        at += done;
    } while (done == 1053);
    back.resize(at);
    EXPECT_EQ(back, bytes);
    EXPECT_EQ(Dos().Transfers().reads, 6u);  // five blocks and the read that finds the end

    // A move inside the block read ahead, and one out of it, read what the file holds there.
    std::uint32_t position = 0;
    char record[4] = {};
    // Byte 314,849 lies in the last block, which begins at 262,144 and is still held from the
    // reads above.
    ASSERT_EQ(Dos().Seek(h, 1053 * 299 + 2, SeekOrigin::Start, position), 0);
    ASSERT_EQ(Dos().Read(h, record, 3, done), 0);
    EXPECT_EQ(std::string(record, done), "NNN");
    // The read left the handle at 314,852, so going back 1053 * 299 + 5 bytes gives exactly 0. The
    // move counts from the caller's position and not from the end of what was read ahead.
    ASSERT_EQ(Dos().Seek(h, -(1053 * 299 + 5), SeekOrigin::Current, position), 0);
    EXPECT_EQ(position, 0u);
    ASSERT_EQ(Dos().Read(h, record, 3, done), 0);
    EXPECT_EQ(std::string(record, done), "AAA");
    ASSERT_EQ(Dos().Close(h), 0);

    // Text reads: a DOS read moves at most 65,024 bytes, then 512 to a block's end.
    const std::uint64_t readsBefore = Dos().Transfers().reads;
    ASSERT_EQ(Dos().Open("C:\\JOBS.QMN", DosAccess::ReadDenyNone, h), 0);
    std::string text(bytes.size(), '\0');
    at = 0;
    // 65,024 and 512 add up to 65,536, one block, so each pair of reads needs one host read. The
    // last request is cut to what is left, and the loop ends without a read that finds the end.
    // That makes five host reads where the record loop needed six.
    for (std::uint16_t ask = 0xFE00;; ask = ask == 0xFE00 ? 512 : 0xFE00) {
        ASSERT_EQ(Dos().Read(h, text.data() + at, static_cast<std::uint16_t>(std::min<std::size_t>(ask, text.size() - at)), done), 0);
        at += done;
        if (at == text.size()) break;
    }
    EXPECT_EQ(text, bytes);
    EXPECT_EQ(Dos().Transfers().reads - readsBefore, 5u);
    ASSERT_EQ(Dos().Close(h), 0);
}

TEST_F(HostDosFilesTest, HeldBackWritesAreInTheFileForTheNextStep) {
    DosHandle h = 0;
    std::uint16_t done = 0;
    ASSERT_EQ(Dos().Create("C:\\LOG.TXT", 0, h), 0);
    ASSERT_EQ(Dos().Write(h, "first", 5, done), 0);
    std::uint32_t stamp = 0, size = 0;
    // The size includes the five bytes just written, even if they were still held back.
    ASSERT_EQ(Dos().FileStamp(h, stamp, size), 0);
    EXPECT_EQ(size, 5u);
    ASSERT_EQ(Dos().Write(h, " second", 7, done), 0);
    EXPECT_EQ(ReadAll("C:\\LOG.TXT"), "first second");  // another handle of this program

    // Reading and writing one handle: each sees the other's bytes where they stand.
    std::uint32_t position = 0;
    char bytes[20] = {};
    ASSERT_EQ(Dos().Seek(h, 0, SeekOrigin::Start, position), 0);
    ASSERT_EQ(Dos().Read(h, bytes, 5, done), 0);
    EXPECT_EQ(std::string(bytes, done), "first");
    // The read ended at position 5, so the "!" replaces the space there and the next read goes on
    // at 6 with "second".
    ASSERT_EQ(Dos().Write(h, "!", 1, done), 0);
    ASSERT_EQ(Dos().Read(h, bytes, 20, done), 0);
    EXPECT_EQ(std::string(bytes, done), "second");
    ASSERT_EQ(Dos().Close(h), 0);
    EXPECT_EQ(tmp.Read("c/LOG.TXT"), "first!second");
}

// The host refuses the file beyond a size, as a full disk does (without the signal).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        // By default SIGXFSZ ends the process. Ignored, it lets the write fail with an error that
        // the code under test can report.
        previous_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        // Only the soft limit is lowered; the hard one stays, so the destructor can raise it again
        // without special rights.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Limit and signal handling belong to the whole process, so both are put back before other
    // code writes files.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, previous_);
    }

private:
    rlimit saved_ {};
    sighandler_t previous_ = SIG_DFL;
};

TEST_F(HostDosFilesTest, AHeldBackWriteThatFailsIsReportedByTheStepThatSentIt) {
    tmp.Write("c/jobs.qmn", "OLD");
    const std::string bytes = Records(100);  // 105,300 bytes: a full block and part of one
    struct Case {
        const char* name;
        rlim_t limit;
    };
    // With 30,000 bytes allowed the first block already fails. With 80,000 that block of 65,536
    // fits, and the remaining 39,764 bytes fail at the close.
    for (auto c : {Case{"the write that fills the block", 30000}, Case{"the close", 80000}}) {
        SCOPED_TRACE(c.name);
        DosHandle h = 0;
        ASSERT_EQ(Dos().CreateWhole("C:\\JOBS.QMN", h), 0);
        int failedAt = -1, closed = 0;
        {
            // The limit covers only this inner block, so the checks after it run under normal
            // conditions.
            FileSizeLimit limit(c.limit);
            for (int i = 0; i < 100 && failedAt < 0; ++i) {
                std::uint16_t done = 0;
                if (Dos().Write(h, bytes.data() + 1053 * i, 1053, done) != 0) failedAt = i;
            }
            // After a failed write the rewrite is given up. Otherwise the close has to send the
            // last bytes, and its code is kept for the check below.
            closed = failedAt < 0 ? Dos().Close(h) : Dos().Discard(h);
        }
        if (c.limit < 65536) {
            // Records 0 to 61 fill 65,286 bytes, so record 62 is the one that completes the block
            // and gets the error.
            EXPECT_EQ(failedAt, 65536 / 1053);  // the record that crosses into the second block
        } else {
            EXPECT_EQ(failedAt, -1);
            EXPECT_NE(closed, 0);
        }
        EXPECT_EQ(tmp.Read("c/jobs.qmn"), "OLD");
        // These are sub and jobs.qmn: a failed rewrite leaves no partial file behind.
        EXPECT_EQ(tmp.EntryCount("c"), 2);
    }
}

TEST_F(HostDosFilesTest, FindFirstListsTheLabelAndHonoursTheMask) {
    tmp.Write("c/sub/hidden.txt", "h");
    ASSERT_EQ(Dos().SetAttributes("C:\\SUB\\HIDDEN.TXT", DosAttribute::Hidden), 0);
    DosFindState state;
    DosFindEntry entry;
    // A search for the label alone returns just that entry and skips the directory sub.
    ASSERT_EQ(Dos().FindFirst("C:\\*.*", DosAttribute::VolumeLabel, state, entry), 0);
    EXPECT_EQ(entry.name, "QM");
    EXPECT_EQ(entry.attributes, DosAttribute::VolumeLabel);
    EXPECT_EQ(Dos().FindNext(state, entry), DosError::NoMoreFiles);

    // With mask 0 the hidden file is left out and only the plain one is found.
    ASSERT_EQ(Dos().FindFirst("C:\\SUB\\*.TXT", 0, state, entry), 0);
    EXPECT_EQ(entry.name, "README.TXT");
    EXPECT_EQ(entry.size, 5u);
    EXPECT_EQ(Dos().FindNext(state, entry), DosError::NoMoreFiles);
    // The hidden attribute adds to the plain files instead of replacing them, so the listing has
    // both.
    ASSERT_EQ(Dos().FindFirst("C:\\SUB\\*.TXT", DosAttribute::Hidden, state, entry), 0);
    EXPECT_EQ(state.entries.size(), 2u);

    tmp.MakeDir("empty");
    description.drives.push_back({'E', tmp / "empty", ""});
    // Dos() has already made its object, so the new drive is tried with a fresh one.
    HostDosFiles fresh(description);
    // When nothing matches, FindFirst itself gives the code with which FindNext ends a listing.
    EXPECT_EQ(fresh.FindFirst("E:\\*.*", 0x3F, state, entry), DosError::NoMoreFiles);
}

TEST_F(HostDosFilesTest, CurrentDirectoriesAreKeptPerDrive) {
    // Set before the first call of Dos(), so the object starts in this directory.
    description.current = "C:\\SUB";
    description.maps.push_back({'G', "FS1", "SYS:", "QM"});
    std::string directory;
    ASSERT_EQ(Dos().CurrentDirectory('C', directory), 0);
    // The answer has neither the drive nor a leading backslash, so the root below comes back as an
    // empty string.
    EXPECT_EQ(directory, "SUB");
    EXPECT_EQ(ReadAll("README.TXT"), "hello");
    // Without a backslash after the colon the name starts in G:'s own directory, QM, and not in
    // C:'s.
    EXPECT_EQ(ReadAll("G:X.LOG"), "log");
    EXPECT_EQ(Dos().ChangeDirectory("C:\\NOWHERE"), DosError::PathNotFound);
    ASSERT_EQ(Dos().ChangeDirectory("C:\\"), 0);
    ASSERT_EQ(Dos().CurrentDirectory('C', directory), 0);
    EXPECT_EQ(directory, "");
    EXPECT_EQ(Dos().SelectDrive('Q'), DosError::InvalidDrive);
}

TEST_F(HostDosFilesTest, PrnIsThePrinterInAnyDirectoryAndCase) {
    // Directory, letter case and extension make no difference to the match.
    for (const char* path : {"PRN", "prn", "C:\\DIR\\Prn", "PRN.TXT"}) EXPECT_TRUE(Dos().IsPrinter(path)) << path;
    // Only the last part of the path counts, so a directory called PRN is no printer. A longer
    // name and LPT1 do not match either.
    for (const char* path : {"PRINT", "C:\\PRN\\X.TXT", "LPT1"}) EXPECT_FALSE(Dos().IsPrinter(path)) << path;
}

TEST_F(HostDosFilesTest, MissingVolumeDirectoryIsNotReady) {
    // This host directory is never made, so the drive is described but has nothing behind it.
    description.drives.push_back({'D', tmp / "gone", ""});
    DosHandle h = 0;
    // The four codes tell which part is missing: the drive's host directory, the drive letter
    // itself, a directory in the path, or just the file.
    EXPECT_EQ(Dos().Open("D:\\X", DosAccess::ReadDenyNone, h), DosError::DriveNotReady);
    EXPECT_EQ(Dos().Open("Q:\\X", DosAccess::ReadDenyNone, h), DosError::InvalidDrive);
    EXPECT_EQ(Dos().Open("C:\\NO\\X", DosAccess::ReadDenyNone, h), DosError::PathNotFound);
    EXPECT_EQ(Dos().Open("C:\\X", DosAccess::ReadDenyNone, h), DosError::FileNotFound);
}

}  // namespace
}  // namespace qm
