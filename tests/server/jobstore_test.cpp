#include "server/jobs/jobstore.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "support/tempdir.h"

namespace qm::server {
namespace {

JobRecord Job(const std::string& description) {
    JobRecord record;
    record.SetDescription(description);
    record.SetServerName("FS1");
    record.SetVolume("SYS:");
    return record;
}

// A file that does not exist counts as 0 bytes. The journal is absent after a fresh snapshot, so
// callers can add or subtract sizes without asking first.
std::uintmax_t SizeOf(const std::string& path) {
    std::error_code missing;
    const std::uintmax_t size = std::filesystem::file_size(path, missing);
    return missing ? 0 : size;
}

// EXPECT is used because gtest's ASSERT macros return without a value and do not compile in a
// function that returns one.
std::vector<std::string> Reloaded(const std::string& directory) {
    JobStore store(directory);
    std::string error;
    EXPECT_TRUE(store.Load(error)) << error;
    return store.ActiveDescriptions();
}

// The directory is made from temp in a member initializer, so temp has to stay declared before it.
struct State {
    qm::testing::TempDir temp;
    std::string directory = temp.MakeDir("state");
    std::string Path(const char* name) const { return directory + "/" + name; }
    std::uintmax_t Bytes() const { return SizeOf(Path(JobStore::kFileName)) + SizeOf(Path(JobStore::kJournalName)); }
};

// The jobs submitted one by one to a store of the state directory, loaded first.
void SubmitToTheStore(const State& state, std::initializer_list<const char*> descriptions) {
    JobStore store(state.directory);
    std::string error;
    ASSERT_TRUE(store.Load(error)) << error;
    for (const char* description : descriptions) ASSERT_TRUE(store.Submit(Job(description), error)) << error;
}

TEST(JobStore, ManySubmitsAndDeactivationsKeepTheFilesProportionalToTheActiveJobs) {
    State state;
    JobStore store(state.directory);
    std::string error;
    ASSERT_TRUE(store.Load(error));
    for (int i = 0; i < 300; ++i) {
        const std::string description = "Job " + std::to_string(i);
        ASSERT_TRUE(store.Submit(Job(description), error)) << error;
        // Jobs 0, 100 and 200 stay active and the other 297 are deactivated at once, which makes
        // 597 changes for three surviving records.
        if (i % 100 != 0) {
            ASSERT_TRUE(store.Deactivate(description, error)) << error;
        }
    }
    // Three active jobs: the snapshot of them and at most one full journal.
    EXPECT_LE(state.Bytes(), JobStore::kMinimumJournalBytes + 4 * (1 + JobRecord::kSize)) << state.Bytes();
    EXPECT_EQ(Reloaded(state.directory), (std::vector<std::string>{"Job 0", "Job 100", "Job 200"}));
}

// A snapshot as the store writes it, and as it was written before the journal: magic,
// then per job an active byte and the record (inactive jobs were kept then).
std::string Snapshot(const std::vector<std::pair<std::string, int>>& jobs) {
    // The file comes to 4 + n * (1 + kSize) bytes for n jobs, the sum a later test checks against.
    std::string bytes = "QMJ2";
    for (const auto& [description, active] : jobs) {
        const JobRecord record = Job(description);
        bytes += static_cast<char>(active);
        bytes.append(reinterpret_cast<const char*>(record.bytes.data()), JobRecord::kSize);
    }
    return bytes;
}

TEST(JobStore, ASubmitAmongManyJobsAppendsOneEntryAndLeavesTheSnapshotAlone) {
    State state;
    std::vector<std::pair<std::string, int>> many;
    for (int i = 0; i < 200; ++i) many.emplace_back("Job " + std::to_string(i), 1);
    state.temp.Write("state/JOBS.DAT", Snapshot(many));
    JobStore store(state.directory);
    std::string error;
    ASSERT_TRUE(store.Load(error)) << error;
    struct stat before {};
    // The inode is kept for comparison: a snapshot written to a new file and renamed into place
    // would differ in it even at the same size.
    ASSERT_EQ(::stat(state.Path(JobStore::kFileName).c_str(), &before), 0);
    // The first name is new and the second replaces a stored job, so 200 jobs become 201 and not
    // 202.
    for (const char* description : {"One more", "Job 7"}) {
        const std::uintmax_t journal = SizeOf(state.Path(JobStore::kJournalName));
        ASSERT_TRUE(store.Submit(Job(description), error)) << error;
        // Less than two records of growth rules out a journal entry that repeats the whole list of
        // 200.
        EXPECT_LT(SizeOf(state.Path(JobStore::kJournalName)) - journal, 2 * JobRecord::kSize) << description;
    }
    struct stat after {};
    ASSERT_EQ(::stat(state.Path(JobStore::kFileName).c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(Reloaded(state.directory).size(), 201u);
}

TEST(JobStore, AStoreWrittenBeforeTheJournalLoadsAndItsDeactivatedJobsLeave) {
    State state;
    state.temp.Write("state/JOBS.DAT", Snapshot({{"Daily scan", 1}, {"Gone", 0}, {"Weekly scan", 1}}));
    JobStore store(state.directory);
    std::string error;
    ASSERT_TRUE(store.Load(error)) << error;
    EXPECT_EQ(store.ActiveDescriptions(), (std::vector<std::string>{"Daily scan", "Weekly scan"}));
    ASSERT_NE(store.Find("Daily scan"), nullptr);
    EXPECT_EQ(store.Find("Daily scan")->Volume().Str(), "SYS:");
    EXPECT_EQ(store.Find("Gone"), nullptr);
    // The next change writes the store without the deactivated job.
    ASSERT_TRUE(store.Submit(Job("New"), error)) << error;
    // The magic and three jobs: Daily scan, New and Weekly scan. Gone no longer takes up space.
    EXPECT_EQ(SizeOf(state.Path(JobStore::kFileName)), 4 + 3 * (1 + JobRecord::kSize));
    EXPECT_EQ(Reloaded(state.directory), (std::vector<std::string>{"Daily scan", "New", "Weekly scan"}));
}

TEST(JobStore, ATornLastEntryLosesOnlyThatChange) {
    State state;
    SubmitToTheStore(state, {"A", "B", "C"});
    const std::string journal = state.Path(JobStore::kJournalName);
    std::filesystem::resize_file(journal, SizeOf(journal) - 5);  // the crash came while C was written
    JobStore store(state.directory);
    std::string error;
    ASSERT_TRUE(store.Load(error));
    EXPECT_EQ(store.ActiveDescriptions(), (std::vector<std::string>{"A", "B"}));
    // What follows is not written after the torn bytes, where a restart could not read it.
    ASSERT_TRUE(store.Submit(Job("D"), error)) << error;
    ASSERT_TRUE(store.Deactivate("A", error)) << error;
    EXPECT_EQ(Reloaded(state.directory), (std::vector<std::string>{"B", "D"}));
}

// A crash may cut the journal at any byte: what loads is every whole entry before the cut,
// and the store goes on from there.
TEST(JobStore, AJournalCutAtAnyByteLoadsTheWholeEntriesBeforeTheCut) {
    State state;
    {
        JobStore store(state.directory);
        std::string error;
        ASSERT_TRUE(store.Load(error));
        ASSERT_TRUE(store.Submit(Job("A"), error));
        ASSERT_TRUE(store.Submit(Job("B"), error));
        ASSERT_TRUE(store.Deactivate("A", error));
    }
    const std::string journal = state.temp.Read("state/JOBS.JNL");
    const std::size_t header = 36, submit = 3 + JobRecord::kSize + 8;
    for (std::size_t cut = 0; cut < journal.size(); cut += cut < header + 8 ? 1 : 37) {
        state.temp.Write("state/JOBS.JNL", journal.substr(0, cut));
        std::vector<std::string> want;
        if (cut >= header + submit) want.push_back("A");
        if (cut >= header + 2 * submit) want.push_back("B");
        JobStore store(state.directory, [](const std::string&) {});
        std::string error;
        ASSERT_TRUE(store.Load(error)) << cut << ": " << error;
        EXPECT_EQ(store.ActiveDescriptions(), want) << cut;
        ASSERT_TRUE(store.Submit(Job("C"), error)) << cut << ": " << error;
        want.push_back("C");
        EXPECT_EQ(Reloaded(state.directory), want) << cut;
        std::filesystem::remove(state.Path(JobStore::kFileName));
    }
}

// A damaged entry amid the journal: the changes before it are kept (in a new snapshot, so
// they outlive the journal), the journal is kept aside as it was and the log says so.
TEST(JobStore, ADamagedJournalIsKeptAsideAndTheChangesBeforeTheDamageStay) {
    State state;
    SubmitToTheStore(state, {"A", "B", "C"});
    std::string journal = state.temp.Read("state/JOBS.JNL");
    journal[journal.size() - JobRecord::kSize] ^= 0x55;  // inside C's record
    state.temp.Write("state/JOBS.JNL", journal);
    std::vector<std::string> log;
    JobStore store(state.directory, [&](const std::string& line) { log.push_back(line); });
    std::string error;
    ASSERT_TRUE(store.Load(error)) << error;
    EXPECT_EQ(store.ActiveDescriptions(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(log, (std::vector<std::string>{"job store: " + state.Path(JobStore::kJournalName) +
                                             " does not parse after 2 changes; kept aside as JOBS.JNL.damaged"}));
    EXPECT_EQ(state.temp.Read("state/JOBS.JNL.damaged"), journal);
    EXPECT_FALSE(std::filesystem::exists(state.Path(JobStore::kJournalName)));
    EXPECT_EQ(Reloaded(state.directory), (std::vector<std::string>{"A", "B"}));
}

TEST(JobStore, AJournalLeftFromBeforeANewerSnapshotIsNotReplayedOverIt) {
    State state;
    const std::string journal = state.Path(JobStore::kJournalName);
    std::string error;
    JobStore store(state.directory);
    ASSERT_TRUE(store.Load(error));
    ASSERT_TRUE(store.Submit(Job("Kept"), error));
    ASSERT_TRUE(store.Submit(Job("Deactivated later"), error));
    // This copy knows both submits but not the deactivation that follows, so replaying it later
    // would bring "Deactivated later" back.
    const std::string stale = state.temp.Read("state/JOBS.JNL");
    ASSERT_TRUE(store.Deactivate("Deactivated later", error));
    // Changes until the snapshot is written anew and the journal starts over.
    std::vector<std::string> want{"Kept"};
    // The journal's disappearance is the sign that the snapshot was rewritten. If that happens on
    // a submit, "Job" is active and belongs in the expected list; if on a deactivation, it does
    // not. The 1000 rounds are just an upper bound.
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(store.Submit(Job("Job"), error)) << error;
        if (!std::filesystem::exists(journal)) {
            want.insert(want.begin(), "Job");  // in description order
            break;
        }
        ASSERT_TRUE(store.Deactivate("Job", error)) << error;
        if (!std::filesystem::exists(journal)) break;
    }
    ASSERT_FALSE(std::filesystem::exists(journal));
    // A crash between the new snapshot and the journal's removal leaves the old journal.
    state.temp.Write("state/JOBS.JNL", stale);
    EXPECT_EQ(Reloaded(state.directory), want);
}

}  // namespace
}  // namespace qm::server
