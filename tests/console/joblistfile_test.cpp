/*
 * Checks how a server's job list is saved to, loaded from and erased from its file in the program
 * directory. The file holds the 1053-byte records in list order, then a random byte and a check
 * byte that brings the sum of all bytes to 0 modulo 256. The fixture keeps a temporary directory
 * as drive C:, and Start builds a fresh console on it, so drive settings are made before Start,
 * while faults and keys are set on the rig it returns. Results are read from the list, the disk,
 * the screen page, the error reports and the recorded exits.
 */
#include "console/joblistfile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <numeric>
#include <string>
#include <vector>

#include "files/dosfilepaths.h"
#include "support/filesfixture.h"
#include "support/recordingexit.h"
#include "platform/programexit.h"
#include "support/toolkitfixture.h"

namespace qm {
namespace {

using testing::HostDriveFiles;
using testing::ScriptedReporter;
using testing::TempDir;

constexpr std::size_t kRecord = JobRecord::kSize;

JobRecord Job(std::string_view description, std::uint16_t checksum = 0) {
    JobRecord job;
    job.SetDescription(description);
    job.SetServerName("FS1");
    job.SetChecksum(checksum);
    return job;
}

// A job list file as the console writes it: the records, a random byte, the check byte.
std::string FileOf(std::initializer_list<JobRecord> jobs, std::uint8_t randomByte = 77) {
    std::string bytes;
    for (const auto& job : jobs) bytes.append(reinterpret_cast<const char*>(job.bytes.data()), kRecord);
    bytes.push_back(static_cast<char>(randomByte));
    // The sum wraps at 256 and includes the random byte. With no jobs and the random byte 77 the
    // check byte is 256 - 77 = 179, and a sum of 0 gives 256, which is cut to 0. The inner cast is
    // needed because char may be signed.
    std::uint8_t sum = 0;
    for (char c : bytes) sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
    bytes.push_back(static_cast<char>(static_cast<std::uint8_t>(256 - sum)));
    return bytes;
}

// Gives 0 for an intact file, since its check byte completes the sum to a multiple of 256.
std::uint8_t SumOf(const std::string& bytes) {
    return static_cast<std::uint8_t>(
        std::accumulate(bytes.begin(), bytes.end(), 0u, [](unsigned s, char c) { return s + static_cast<std::uint8_t>(c); }));
}

// The console's modules on a host drive C: whose directory QM is the program directory:
// the toolkit with its boxes, the file services, a job list and its file. The exit path
// records its call and ends the program as the console's does.
struct Rig {
    // The disk, the reporter and the list take parts of the kit, so kit is declared first and is
    // destroyed last.
    Rig(const WorkstationDescription& description, const bool& accessMonitoring)
        : disk(description, kit.t, kit.shared, reporter, [this] { kit.windows.OutOfMemoryHalt(); }),
          paths(disk.dos, description) {
        kit.Start();
        disk.Startup(kit.trace);
        // Calls recorded during startup are dropped, so the read counts start with what the test
        // itself does.
        disk.dos.calls.clear();
        listFile = std::make_unique<JobListFile>(kit.toolkit, list, disk.files, paths, kit.boxes, random,
                                                 accessMonitoring, exit);
    }

    Toolkit kit;
    ScriptedReporter reporter{kit.shared};
    HostDriveFiles disk;
    DosFilePaths paths;
    JobList list{kit.shared, kit.t.allocator};
    // The fixed seed gives the same trailer bytes on each run, which the comparison of two saves
    // relies on.
    Random random{20240611};
    testing::RecordingExit exit;
    // Held by pointer because it is made in the constructor body, after the toolkit and the disk
    // have started.
    std::unique_ptr<JobListFile> listFile;
};

class JobListFileTest : public ::testing::Test {
protected:
    JobListFileTest() {
        tmp.MakeDir("c/QM");
        tmp.MakeDir("c/WORK");
        description.drives.push_back({'C', tmp / "c", ""});
        description.home = "C:\\QM";
    }

    // A fresh console on the description as it stands.
    Rig& Start() {
        // Replaces the earlier rig, so a reference from a previous Start must not be used any
        // more. The files on the drive stay, which lets a test run the same file through a second
        // console.
        rig = std::make_unique<Rig>(description, accessMonitoring);
        return *rig;
    }

    std::string FilePath(const std::string& name = "FS1.QMN") const { return tmp / ("c/QM/" + name); }
    void WriteListFile(const std::string& bytes, const std::string& name = "FS1.QMN") { tmp.Write("c/QM/" + name, bytes); }

    // Loads until the key script ends inside a box; true when it did (the box is on the page).
    bool LoadStopsInABox(std::string_view server = "FS1") {
        try {
            rig->listFile->LoadJobListFile(server);
        } catch (const KeyScriptEnded&) {
            return true;
        }
        return false;
    }
    // The row holding text, or 0.
    int RowOf(std::string_view text) const {
        // Screen rows count from 1, which leaves 0 free to mean that the text is not there.
        for (int row = 1; row <= 25; ++row)
            if (rig->kit.Row(row).find(text) != std::string::npos) return row;
        return 0;
    }
    bool PageShows(std::string_view text) const { return RowOf(text) > 0; }
    std::string Descriptions() const {
        std::string out;
        JobNode* node = rig->list.Head();
        // Counts jobs instead of following the links to null, because an empty list still has a
        // head node that is not a job.
        for (int n = 0; n < rig->list.JobCount(); ++n, node = node->next.get()) {
            if (n > 0) out += ",";
            out += node->record.Description().Str();
        }
        return out;
    }
    int ReadsOf(std::size_t count) const {
        int n = 0;
        // Compares the size asked for, not the bytes received, so a read at the end of the file
        // counts too. The comparison adds 1 or 0.
        for (auto c : rig->disk.dos.Transfers(DosFiles::Operation::Read)) n += c == count;
        return n;
    }

    TempDir tmp;
    WorkstationDescription description;
    bool accessMonitoring = false;
    std::unique_ptr<Rig> rig;
};

TEST(ListFileName, TakesTheFirstEightCharactersOfTheServerName) {
    struct Case {
        const char* server;
        const char* file;
    };
    // Longer names are cut at eight characters, so the first two servers get the same file, and an
    // empty name leaves just the extension.
    for (auto c : std::initializer_list<Case>{{"ACCOUNTING1", "ACCOUNTI.QMN"},
                                              {"ACCOUNTING2", "ACCOUNTI.QMN"},
                                              {"FS1", "FS1.QMN"},
                                              {"ABCDEFGH", "ABCDEFGH.QMN"},
                                              {"", ".QMN"}}) {
        EXPECT_EQ(ListFileName(c.server).Str(), c.file) << c.server;
    }
}

// Because the file is shared, the list saved last for either server is the one that both load.
TEST_F(JobListFileTest, ServersSharingTheirFirstEightCharactersShareAFile) {
    Rig& r = Start();
    r.list.NewJobList();
    r.list.InsertJob(Job("PAYROLL"));
    r.listFile->SaveJobListFile("ACCOUNTING1", true);
    r.listFile->LoadJobListFile("ACCOUNTING2");
    EXPECT_EQ(Descriptions(), "PAYROLL");
    EXPECT_TRUE(std::filesystem::exists(FilePath("ACCOUNTI.QMN")));
}

TEST_F(JobListFileTest, RecordsLoadSortedWhateverTheirChecksumAndTheRowsStartAtOne) {
    // The records lie unsorted in the file and carry unrelated checksums. Loading sorts them by
    // inserting one by one, and it judges the file by its byte sum, not by the checksum inside a
    // record.
    WriteListFile(FileOf({Job("WEEKLY", 0xBEEF), Job("DAILY", 0), Job("MONTHLY", 0x1234)}));
    Rig& r = Start();
    // Rows other than 1 are set first so that the reset by the load can be seen.
    r.list.SelectedRow = 3;
    r.list.TopRow = 2;
    r.listFile->LoadJobListFile("FS1");
    EXPECT_EQ(Descriptions(), "DAILY,MONTHLY,WEEKLY");
    EXPECT_EQ(r.list.Head()->record.Checksum(), 0);
    EXPECT_EQ(r.list.SelectedRow, 1);
    EXPECT_EQ(r.list.TopRow, 1);
    EXPECT_TRUE(r.exit.exits.empty());
    EXPECT_TRUE(r.reporter.reports.empty());
    EXPECT_FALSE(PageShows("Please wait..."));
}

TEST_F(JobListFileTest, ATrailerAloneLoadsAnEmptyList) {
    // 10h + F0h = 100h, which is 0 in one byte, so these two bytes form a valid trailer behind no
    // records.
    WriteListFile(std::string("\x10\xF0", 2));
    Rig& r = Start();
    r.listFile->LoadJobListFile("FS1");
    EXPECT_EQ(r.list.JobCount(), 0);
    EXPECT_FALSE(PageShows("CRC error"));
    EXPECT_TRUE(r.exit.exits.empty());
}

TEST_F(JobListFileTest, AMissingFileGivesTheAccessMonitoringJobOnlyWhenTheNlmSupportsIt) {
    for (bool supported : {false, true}) {
        // The flag is set before Start so that the new rig is built with it. The file is still
        // missing on the second pass, because a load does not create it.
        accessMonitoring = supported;
        Rig& r = Start();
        r.listFile->LoadJobListFile("FS1");
        ASSERT_EQ(r.list.JobCount(), supported ? 1 : 0);
        if (supported) {
            EXPECT_EQ(r.list.Head()->record.Description().Str(), "FILE ACCESS MONITORING");
            EXPECT_EQ(r.list.Head()->record.ServerName().Str(), "FS1");
        }
        EXPECT_TRUE(r.reporter.reports.empty()) << "a missing file is not an error";
        EXPECT_FALSE(PageShows("Please wait..."));
    }
}

// Files that fail the check: the box shows, Continue leaves an empty list.
TEST_F(JobListFileTest, AFileFailingItsSumOrLengthIsRejectedAndContinueGivesAnEmptyList) {
    std::string goodTwo = FileOf({Job("A"), Job("B")});
    std::string longByOne = goodTwo;
    longByOne.push_back('\0');  // still sums to 0: 1053 x 2 + 3 bytes
    std::string badSum = goodTwo;
    // Raising the check byte by one makes the sum 1 instead of 0, while the length stays right.
    badSum.back() = static_cast<char>(badSum.back() + 1);
    struct Case {
        const char* name;
        std::string bytes;
        int recordReads;  // 1053-byte reads made before the rejection
    };
    // An empty file has the sum 0 and passes that check; it fails when the first record read finds
    // no trailer. The file that is one byte too long yields two records, and the third read then
    // gets 3 bytes where the trailer has 2. The bad sum is found in the first pass, before any
    // record is read.
    for (const auto& c : std::vector<Case>{{"empty", "", 1}, {"long by one", longByOne, 3}, {"bad sum", badSum, 0}}) {
        SCOPED_TRACE(c.name);
        WriteListFile(c.bytes);
        Rig& r = Start();
        ASSERT_TRUE(LoadStopsInABox());
        const int row = RowOf("CRC error in config file.");
        ASSERT_GT(row, 0);
        EXPECT_NE(r.kit.Row(row + 2).find("Continue"), std::string::npos) << r.kit.Row(row + 2);
        EXPECT_NE(r.kit.Row(row + 2).find("Quit"), std::string::npos) << r.kit.Row(row + 2);
        EXPECT_FALSE(PageShows("Please wait..."));
        EXPECT_EQ(ReadsOf(kRecord), c.recordReads);

        Rig& again = Start();
        // Enter takes Continue, the button that stands first in the box.
        again.kit.t.keyboard.Type("\r");
        again.listFile->LoadJobListFile("FS1");
        EXPECT_EQ(again.list.JobCount(), 0);
        EXPECT_EQ(again.list.SelectedRow, 1);
        EXPECT_TRUE(again.exit.exits.empty());
        // The box borrows the shared button captions for Continue and Quit, so later boxes would
        // show the wrong words if they were not put back.
        EXPECT_EQ(again.kit.boxes.ButtonCaptions[0].Str(), "Retry") << "the captions are swapped back";
        EXPECT_EQ(tmp.Read("c/QM/FS1.QMN"), c.bytes) << "the file stays until it is next written";
    }
}

TEST_F(JobListFileTest, QuitOrEscInTheCrcBoxEndsTheProgramWithTheMainWindowOpen) {
    for (const char* key : {"q", "\x1b"}) {
        // The three bytes add up to 6, so the sum check fails and the box appears.
        WriteListFile(std::string("\x01\x02\x03", 3));
        Rig& r = Start();
        r.kit.t.keyboard.Type(key);
        EXPECT_THROW(r.listFile->LoadJobListFile("FS1"), ProgramExit);
        EXPECT_EQ(r.exit.exits, std::vector<bool>{true});
    }
}

TEST_F(JobListFileTest, RunningOutOfMemoryKeepsTheRecordsReadSoFarOnContinue) {
    WriteListFile(FileOf({Job("A"), Job("B"), Job("C"), Job("D")}));
    Rig& r = Start();
    // Requests: the edit buffer, the head node, then a node for each record after the first.
    r.kit.t.allocator.FailAt(4);
    ASSERT_TRUE(LoadStopsInABox());
    EXPECT_TRUE(PageShows("Not enough memory."));
    EXPECT_TRUE(PageShows("Continue"));

    Rig& again = Start();
    again.kit.t.allocator.FailAt(4);
    again.kit.t.keyboard.Type("\r");
    again.listFile->LoadJobListFile("FS1");
    // Request 1 is the edit buffer, 2 the head node, which takes A, and 3 the node for B. The
    // fourth, for C, is refused and loading stops there: D is left out too, although memory would
    // be available again.
    EXPECT_EQ(Descriptions(), "A,B");
    // The code is still 8 after Continue, so a caller can tell a shortened list from a whole one.
    EXPECT_EQ(again.kit.shared.IoError, 8);
    EXPECT_TRUE(again.exit.exits.empty());
}

// A file that could not be read, or was read only in part, is the only whole copy of
// the list: leaving the server neither writes the shorter list over it nor erases it.
// A whole load later writes it again as usual.
TEST_F(JobListFileTest, AFileReadInPartOrNotAtAllIsNeverReplacedNorErased) {
    const std::string old = FileOf({Job("A"), Job("B"), Job("C")});
    struct Case {
        const char* name;
        std::function<void(Rig&)> fault;
        const char* keys;  // for the box the load shows
        const char* loaded;
    };
    // The first open is the existence check and the second opens the file for loading. Read 1
    // belongs to the sum check and reads 2 and 3 fetch the first two records, so failing read 3
    // hits the second record. The third memory request is the node for B, after the edit buffer
    // and the head node. When a read error hits, the records already loaded are dropped; when
    // memory runs out, A stays.
    for (const Case& c : std::vector<Case>{
             {"the existence check fails, Quit", [](Rig& r) { r.disk.dos.Fail(DosFiles::Operation::Open, 1, 21); }, "", ""},
             {"the open fails, Quit", [](Rig& r) { r.disk.dos.Fail(DosFiles::Operation::Open, 2, 21); }, "", ""},
             {"a read error in the sum check, Quit, Continue",
              [](Rig& r) { r.disk.dos.Fail(DosFiles::Operation::Read, 1, 30); }, "\r", ""},
             {"a read error in the second record, Quit, Continue",
              [](Rig& r) { r.disk.dos.Fail(DosFiles::Operation::Read, 3, 30); }, "\r", ""},
             {"no memory after the first record, Continue", [](Rig& r) { r.kit.t.allocator.FailAt(3); }, "\r", "A"}}) {
        SCOPED_TRACE(c.name);
        WriteListFile(old);
        Rig& r = Start();
        c.fault(r);
        r.kit.t.keyboard.Type(c.keys);
        r.listFile->LoadJobListFile("FS1");
        // An unused Enter would mean that the load never showed its box.
        EXPECT_TRUE(r.kit.t.keyboard.Finished());
        EXPECT_TRUE(r.exit.exits.empty());
        EXPECT_EQ(Descriptions(), c.loaded);
        // The fault is lifted before saving and erasing, so the file survives because both calls
        // hold back, not because the disk still fails.
        r.disk.dos.Heal();
        r.listFile->SaveJobListFile("FS1", true);
        r.listFile->EraseJobListFile("FS1");
        EXPECT_TRUE(tmp.Exists("c/QM/FS1.QMN") && tmp.Read("c/QM/FS1.QMN") == old) << "the file was replaced or erased";
        EXPECT_FALSE(PageShows("Please wait..."));

        // A complete load lifts the protection again. With A removed, the save then writes two
        // records and the trailer, 2 x 1053 + 2 = 2108 bytes.
        r.listFile->LoadJobListFile("FS1");
        EXPECT_EQ(Descriptions(), "A,B,C");
        r.list.RemoveJob(r.list.Head());
        r.listFile->SaveJobListFile("FS1", true);
        EXPECT_EQ(tmp.Read("c/QM/FS1.QMN").size(), 2 * kRecord + 2);
    }
}

// A file rejected as damaged, where the user chose Continue, goes as any empty list's.
TEST_F(JobListFileTest, ADamagedFileThatTheUserContinuedFromIsErasedOnLeaving) {
    std::string badSum = FileOf({Job("A"), Job("B")});
    badSum.back() = static_cast<char>(badSum.back() + 1);
    WriteListFile(badSum);
    Rig& r = Start();
    r.kit.t.keyboard.Type("\r");
    r.listFile->LoadJobListFile("FS1");
    EXPECT_EQ(r.list.JobCount(), 0);
    // Unlike a file read in part, this one was read to its end and found damaged, and the user has
    // accepted the loss, so erasing it is allowed.
    r.listFile->EraseJobListFile("FS1");
    EXPECT_FALSE(std::filesystem::exists(FilePath()));
}

TEST_F(JobListFileTest, NoMemoryForTheListAsksAndQuitEndsTheProgram) {
    WriteListFile(FileOf({Job("A")}));
    Rig& r = Start();
    r.kit.t.allocator.FailAt(2);  // the head node
    r.kit.t.keyboard.Type("\x1b");
    // Esc counts as Quit here too, and the recorded exit leaves the load by an exception, so
    // nothing after the call would run.
    EXPECT_THROW(r.listFile->LoadJobListFile("FS1"), ProgramExit);
    EXPECT_EQ(r.exit.exits, std::vector<bool>{true});
}

TEST_F(JobListFileTest, SavingWritesTheRecordsInListOrderAndATrailerThatZeroesTheSum) {
    Rig& r = Start();
    r.list.NewJobList();
    // Inserted in reverse order, so DAILY coming first in the file shows that the order is that of
    // the list.
    for (auto d : {"MONTHLY", "DAILY"}) r.list.InsertJob(Job(d));
    r.listFile->SaveJobListFile("FS1", true);
    const std::string bytes = tmp.Read("c/QM/FS1.QMN");
    ASSERT_EQ(bytes.size(), 2 * kRecord + 2);
    // Each record begins with the length byte of its description, so the text starts at offset 1
    // of the first record and at 1053 + 1 in the second.
    EXPECT_EQ(bytes.substr(1, 5), "DAILY");
    EXPECT_EQ(bytes.substr(kRecord + 1, 7), "MONTHLY");
    EXPECT_EQ(SumOf(bytes), 0);
    EXPECT_NE(static_cast<std::uint8_t>(bytes[2 * kRecord]), 255) << "the random byte is 0..254";
    EXPECT_FALSE(PageShows("Please wait..."));
}

TEST_F(JobListFileTest, TwoSavesOfTheSameListDifferOnlyInTheirLastTwoBytes) {
    Rig& r = Start();
    r.list.NewJobList();
    r.list.InsertJob(Job("A"));
    r.list.InsertJob(Job("B"));
    r.listFile->SaveJobListFile("FS1", true);
    const std::string first = tmp.Read("c/QM/FS1.QMN");
    r.listFile->SaveJobListFile("FS1", true);
    const std::string second = tmp.Read("c/QM/FS1.QMN");
    ASSERT_EQ(first.size(), second.size());
    EXPECT_EQ(first.substr(0, first.size() - 2), second.substr(0, second.size() - 2));
    // The records are the same, so the check byte depends on the random byte alone: a new random
    // byte changes both.
    EXPECT_NE(first.substr(first.size() - 2), second.substr(second.size() - 2));
    EXPECT_EQ(SumOf(second), 0);
}

TEST_F(JobListFileTest, SavingWithoutClosingTheBoxLeavesPleaseWaitOnTheScreen) {
    Rig& r = Start();
    r.list.NewJobList();
    r.list.InsertJob(Job("A"));
    // With false the wait box is left open for the caller, who is then responsible for closing it.
    r.listFile->SaveJobListFile("FS1", false);
    EXPECT_TRUE(PageShows("Please wait..."));
}

// After the only job is removed the head node still holds its bytes; they are not a job.
TEST_F(JobListFileTest, SavingAnEmptyListWritesOnlyTheTrailer) {
    Rig& r = Start();
    r.list.NewJobList();
    r.list.InsertJob(Job("GONE"));
    r.list.RemoveJob(r.list.Head());
    r.listFile->SaveJobListFile("FS1", true);
    const std::string bytes = tmp.Read("c/QM/FS1.QMN");
    EXPECT_EQ(bytes.size(), 2u);
    EXPECT_EQ(SumOf(bytes), 0);
}

TEST_F(JobListFileTest, SavingAndLoadingALongListTakesOneHostCallPerBlock) {
    Rig& r = Start();
    r.list.NewJobList();
    for (int i = 0; i < 200; ++i) r.list.InsertJob(Job("JOB" + std::to_string(1000 + i)));
    const auto before = r.disk.host.Transfers();
    r.listFile->SaveJobListFile("FS1", true);
    const std::size_t size = tmp.Read("c/QM/FS1.QMN").size();
    // 200 x 1053 + 2 = 210602 bytes.
    ASSERT_EQ(size, 200u * 1053 + 2);
    // Rounds up to whole blocks of 65536 bytes: 210602 fills three and part of a fourth.
    const std::uint64_t blocks = (size + 65535) / 65536;  // 4
    // Host transfers are counted, not DOS calls. Writing each record straight through would take
    // at least 200 of them.
    EXPECT_EQ(r.disk.host.Transfers().writes - before.writes, blocks);

    Rig& again = Start();
    // Taken after the new console has started, so its startup reads are left out.
    const std::uint64_t readsBefore = again.disk.host.Transfers().reads;
    again.listFile->LoadJobListFile("FS1");
    ASSERT_EQ(again.list.JobCount(), 200);
    // Two passes over the file: its sum, then its records.
    EXPECT_EQ(again.disk.host.Transfers().reads - readsBefore, 2 * blocks);
}

TEST_F(JobListFileTest, AFailedSaveLeavesTheOldFileWholeAndNoOtherFile) {
    struct Case {
        const char* name;
        int code;
    };
    for (auto c : std::initializer_list<Case>{{"disk full", DosError::DiskFull}, {"write fault, quit", DosError::WriteFault}}) {
        SCOPED_TRACE(c.name);
        const std::string old = FileOf({Job("OLD")});
        WriteListFile(old);
        Rig& r = Start();
        r.list.NewJobList();
        for (auto d : {"A", "B", "C"}) r.list.InsertJob(Job(d));
        r.reporter.reports.clear();
        // The second write fails, when part of the new list is already out. The old file can stay
        // whole only if the new one is built under another name and takes its place when complete.
        r.disk.dos.Fail(DosFiles::Operation::Write, 2, c.code);
        r.listFile->SaveJobListFile("FS1", true);
        EXPECT_EQ(tmp.Read("c/QM/FS1.QMN"), old);
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(tmp / "c/QM")) names.push_back(e.path().filename());
        // The unfinished file must be gone as well, so the directory holds the old file and
        // nothing else.
        EXPECT_EQ(names, std::vector<std::string>{"FS1.QMN"});
        ASSERT_FALSE(r.reporter.reports.empty());
        EXPECT_EQ(r.reporter.reports[0].code, c.code);
        EXPECT_FALSE(PageShows("Please wait..."));
    }
}

TEST_F(JobListFileTest, TheFileLiesInTheProgramDirectoryWhateverTheCurrentDirectory) {
    // Set before Start, because the rig takes the current directory from the description when it
    // is built.
    description.current = "C:\\WORK";
    Rig& r = Start();
    r.list.NewJobList();
    r.list.InsertJob(Job("A"));
    r.listFile->SaveJobListFile("FS1", true);
    EXPECT_TRUE(std::filesystem::exists(FilePath()));
    EXPECT_FALSE(std::filesystem::exists(tmp / "c/WORK/FS1.QMN"));
    r.listFile->LoadJobListFile("FS1");
    EXPECT_EQ(Descriptions(), "A");
}

TEST_F(JobListFileTest, ErasingRemovesTheFileAndAMissingFileIsNoError) {
    WriteListFile(FileOf({Job("A")}));
    Rig& r = Start();
    r.listFile->EraseJobListFile("FS1");
    EXPECT_FALSE(std::filesystem::exists(FilePath()));
    // The file is already gone, so this second call meets the missing file and must not report it.
    r.listFile->EraseJobListFile("FS1");
    EXPECT_TRUE(r.reporter.reports.empty());
}

}  // namespace
}  // namespace qm
