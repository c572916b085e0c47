// Marking, checking and deleting a directory's integrity data, and its file format.
#include "server/scan/integrityoperations.h"

#include <gtest/gtest.h>

#include "scanrun.h"
#include "server/base/sha256.h"
#include "volumefixture.h"

namespace qm::server {
namespace {

using testing::ScanJob;
using testing::ScanRun;

TEST(Scanner, MarkThenCheckReportsChangedNewAndMissing) {
    ScanRun run;
    run.tree.Write("SYS/A.COM", "one");
    run.tree.Write("SYS/B.COM", "two");
    run.tree.Write("SYS/SUB/C.EXE", "three");
    JobRecord job = ScanJob();
    job.SetOperation(JobRecord::kMarkIntegrity);
    EXPECT_EQ(run.Run(job).filesScanned, 3);
    ASSERT_TRUE(run.tree.Exists("SYS/.QMINTEG"));
    ASSERT_TRUE(run.tree.Exists("SYS/SUB/.QMINTEG"));

    job.SetOperation(JobRecord::kCheckIntegrity);
    ScanCounts unchanged = run.Run(job);
    EXPECT_EQ(unchanged.virusesFound, 0);

    run.tree.Write("SYS/A.COM", "One");  // same size, other bytes
    std::filesystem::remove(run.tree.Path("SYS/B.COM"));
    run.tree.Write("SYS/SUB/D.EXE", "new");
    ScanCounts counts = run.Run(job);
    EXPECT_EQ(counts.virusesFound, 1);
    const std::string log = run.Log();
    EXPECT_NE(log.find("SYS:\\A.COM  changed since marked"), std::string::npos) << log;
    EXPECT_NE(log.find("SYS:\\B.COM  missing since marked"), std::string::npos);
    EXPECT_NE(log.find("SYS:\\SUB\\D.EXE  new since marked"), std::string::npos);
    EXPECT_EQ(log.find(".QMINTEG"), std::string::npos);

    job.SetOperation(JobRecord::kDeleteIntegrity);
    run.Run(job);
    EXPECT_FALSE(run.tree.Exists("SYS/.QMINTEG"));
    EXPECT_FALSE(run.tree.Exists("SYS/SUB/.QMINTEG"));
}

TEST(IntegrityData, FormatReadsBackAndRefusesDamage) {
    IntegrityEntry e{"odd name%.com", 42, 1700000000, 123, Sha256::Of("x")};
    auto back = IntegrityData::Parse(IntegrityData::Format({e}));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 1u);
    EXPECT_EQ((*back)[0], e);
    std::string text = IntegrityData::Format({e});
    EXPECT_FALSE(IntegrityData::Parse(text.substr(0, text.size() - 5)));
    EXPECT_FALSE(IntegrityData::Parse("OTHER 1\n"));
    // A name that is no entry of the directory would send the check's question for a
    // missing file elsewhere, even out of the volume: the file counts as damaged.
    for (const char* name : {"../../OUTSIDE", "SUB/X.COM", ".", ".."}) {
        IntegrityEntry bad = e;
        bad.name = name;
        EXPECT_FALSE(IntegrityData::Parse(IntegrityData::Format({bad}))) << name;
    }
}

}  // namespace
}  // namespace qm::server
