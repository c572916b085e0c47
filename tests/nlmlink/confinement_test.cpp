// A station's job record may hold any bytes: none of them leads qmserver outside a volume.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "server/scan/scanner.h"
#include "support/loopback.h"
#include "support/nlmconsole.h"
#include "support/tempdir.h"

namespace qm {
namespace {

using namespace std::string_literals;
using testing::NlmConsole;
using testing::RunningServer;
using testing::SampleServer;
using testing::TempDir;

// Two ".." parts, each with a zero byte behind it, and then a directory beside the volume.
const std::string kClimbOut = "\\..\0\\..\0\\OUTSIDE"s;

JobRecord MonitoringJob(std::string_view startPath, std::string_view movePath) {
    JobRecord job;
    job.SetDescription(JobRecord::kAccessMonitoringDescription);
    job.SetServerName("FS1");
    job.SetVolume("SYS:");
    job.SetStartPath(startPath);
    job.SetLogFile("QMACCESS.LOG");
    job.SetAppendLog(0);
    job.SetAction(JobRecord::kMoveFile);
    job.SetMovePath(movePath);
    job.SetOperation(JobRecord::kScanPrograms);
    return job;
}

TEST(Confinement, AMonitoringJobWhosePathsClimbOutThroughZeroBytesTouchesNothingOutside) {
    const TempDir temp;
    // The volume lies two levels below the directory that holds OUTSIDE.
    temp.MakeDir("a/sys");
    temp.MakeDir("OUTSIDE");
    temp.Write("OUTSIDE/QMACCESS.LOG", "someone else's log");
    auto description = SampleServer();
    description.volumes.push_back({"SYS", temp / "a/sys"});
    RunningServer server(description);
    NlmConsole console(server->NcpPort());
    ASSERT_TRUE(console.requests.RequestConnect("FS1"));

    // The log's place climbs out: the log outside is neither truncated nor written.
    JobRecord logOutside = MonitoringJob(kClimbOut, "SYS:\\QUARANT");
    ASSERT_TRUE(console.requests.SubmitJobRequest(logOutside));
    EXPECT_EQ(temp.Read("OUTSIDE/QMACCESS.LOG"), "someone else's log");

    // The move path climbs out: an infected file written on the volume stays on it.
    JobRecord moveOutside = MonitoringJob("\\", "SYS:"s + kClimbOut);
    ASSERT_TRUE(console.requests.SubmitJobRequest(moveOutside));
    // The watches are put after the submit is answered.
    for (int i = 0; i < 100 && temp.Read("a/sys/QMACCESS.LOG").find("File access monitoring watches") == std::string::npos;
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    temp.Write("a/sys/DROP.COM", std::string(server::Scanner::kTestString));
    for (int i = 0; i < 100 && temp.Read("a/sys/QMACCESS.LOG").find("DROP.COM") == std::string::npos &&
                    temp.Read("a/sys/QMACCESS.LOG").find("Move path") == std::string::npos;
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string log = temp.Read("a/sys/QMACCESS.LOG");
    EXPECT_NE(log.find("Move path SYS:\\.. refused: path leaves the volume"), std::string::npos) << log;
    EXPECT_TRUE(temp.Exists("a/sys/DROP.COM"));

    EXPECT_EQ(temp.EntryCount("OUTSIDE"), 1);
    EXPECT_EQ(temp.Read("OUTSIDE/QMACCESS.LOG"), "someone else's log");
    EXPECT_EQ(temp.EntryCount(""), 2);  // a and OUTSIDE, nothing made beside them
    EXPECT_EQ(temp.EntryCount("a"), 1);
}

}  // namespace
}  // namespace qm
