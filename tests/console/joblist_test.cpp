/*
 * Checks the job list, a doubly linked list that inserts each record by its description and keeps
 * a head node even when it holds no jobs, and the ready-made access monitoring job. The fixture
 * builds a list on a shared state and an allocator that can be told to refuse a request; failures
 * then show as error code 8 in the shared state. Helpers walk the nodes to compare order, back
 * links and count, or compare the list with a plain vector that follows the same insertion rule.
 * Positions given to the list count from 1.
 */
#include "console/joblist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/testing/recorders.h"

namespace qm {
namespace {

// The marker is a single byte, so values above 255 would no longer tell jobs apart.
JobRecord Job(std::string_view description, std::uint8_t marker = 0) {
    JobRecord job;
    job.SetDescription(description);
    job.bytes[JobRecord::kReserved] = marker;  // tells equal descriptions apart
    return job;
}

// The list is built on the shared state and the allocator, so both are declared before it: members
// are built in declaration order and destroyed in reverse. The constructor makes the empty list,
// so a later FailAt counts from the first request after the head node.
struct Fixture {
    Fixture() { EXPECT_TRUE(list.NewJobList()); }
    SharedState shared;
    FailingAllocator allocator;
    JobList list{shared, allocator};

    void Insert(std::initializer_list<std::string_view> descriptions) {
        for (auto d : descriptions) list.InsertJob(Job(d));
    }
};

// The descriptions from the head along the next links; checks the back links, the
// count and that the list ends where the count says.
std::string Walk(JobList& list) {
    std::string out;
    const JobNode* prev = nullptr;
    int n = 0;
    // Stopping at JobCount as well as at null matters for the empty list, whose head node exists
    // but is not a job and must not be printed.
    for (JobNode* node = list.Head(); node && n < list.JobCount(); node = node->next.get(), ++n) {
        EXPECT_EQ(node->prev, prev) << "back link of " << node->record.Description().Str();
        if (n > 0) out += ",";
        out += node->record.Description().Str();
        prev = node;
    }
    EXPECT_EQ(n, list.JobCount());
    if (list.JobCount() > 0) {
        // After the loop prev is the last counted node, so a node behind it means the count is too
        // low.
        EXPECT_EQ(prev->next, nullptr) << "nodes beyond JobCount";
    } else if (list.Head()) {
        EXPECT_EQ(list.Head()->next, nullptr);
    }
    return out;
}

TEST(JobList, StartsEmptyWithAHeadNodeAndRowsAtOne) {
    Fixture f;
    EXPECT_EQ(f.list.JobCount(), 0);
    EXPECT_EQ(f.list.SelectedRow, 1);
    EXPECT_EQ(f.list.TopRow, 1);
    ASSERT_NE(f.list.Head(), nullptr);
    EXPECT_EQ(f.list.Head()->prev, nullptr);
    EXPECT_EQ(f.list.Head()->next, nullptr);
    // An empty list gives its head node for position 1, not null. Callers have to ask JobCount
    // whether there is a job.
    EXPECT_EQ(f.list.FindJob(1), f.list.Head());
    EXPECT_EQ(f.shared.IoError, 0);
}

TEST(JobList, InsertKeepsDescriptionOrder) {
    struct Case { std::initializer_list<std::string_view> inserts; const char* want; };
    // The order is by unsigned byte value, with a shorter text before a longer one that starts
    // with it: "" comes before A, and A before AB. In the last case the values are 41h, 5Ah, 61h,
    // 7Ah and E9h; a signed comparison would put E9h first.
    for (auto c : std::initializer_list<Case>{
             {{"A", "C", "B"}, "A,B,C"},
             {{"A", "C", "D"}, "A,C,D"},
             {{"C", "A"}, "A,C"},
             {{"B", "A", "C", "AB", "", "BA"}, ",A,AB,B,BA,C"},
             {{"a", "Z", "\xE9", "z", "A"}, "A,Z,a,z,\xE9"}}) {
        Fixture f;
        f.Insert(c.inserts);
        EXPECT_EQ(Walk(f.list), c.want);
        EXPECT_EQ(f.shared.IoError, 0);
    }
}

TEST(JobList, InsertPutsTheNewestOfEqualDescriptionsFirst) {
    Fixture f;
    f.list.InsertJob(Job("A", 1));
    f.list.InsertJob(Job("C", 2));
    f.list.InsertJob(Job("A", 3));
    f.list.InsertJob(Job("C", 4));
    EXPECT_EQ(Walk(f.list), "A,A,C,C");
    std::vector<int> markers;
    for (JobNode* n = f.list.Head(); n; n = n->next.get()) markers.push_back(n->record.bytes[JobRecord::kReserved]);
    // Job 3 meets job 1 with the same description and goes in front of it, and job 4 does the same
    // with job 2. This gives 3, 1, 4, 2, where appending behind equals would give 1, 3, 2, 4.
    EXPECT_EQ(markers, (std::vector<int>{3, 1, 4, 2}));
}

// Descriptions and markers from the head, without asking the list for a node.
std::string Entries(JobList& list, const std::vector<std::pair<std::string, int>>& model) {
    std::string out;
    // With a count of zero no node is read, because the head node of an emptied list may still
    // carry the bytes of the removed job.
    JobNode* node = list.JobCount() > 0 ? list.FindJob(1) : nullptr;
    for (int n = 0; node && n < list.JobCount(); node = node->next.get(), ++n)
        out += node->record.Description().Str() + "/" + std::to_string(node->record.bytes[JobRecord::kReserved]) + " ";
    std::string want;
    for (const auto& [d, m] : model) want += d + "/" + std::to_string(m) + " ";
    EXPECT_EQ(out, want);
    return out;
}

TEST(JobList, AJobRenamedInPlaceStillDecidesWhereTheNextOneGoes) {
    // The walk stops at the first job that is not less than the new one, even when the
    // list is no longer in order; so does an insert after any way of reaching a node.
    const std::vector<std::function<JobNode*(JobList&)>> reach = {
        [](JobList& l) { return l.FindJob(1); }, [](JobList& l) { return l.Head(); },
        [](JobList& l) {
            l.FindJob(1);
            return l.Cursor();
        }};
    for (std::size_t i = 0; i < reach.size(); ++i) {
        Fixture f;
        f.Insert({"A", "B", "C"});
        // Renaming A gives Z,B,C. Z is not less than D, so D goes in front of it at once. A search
        // that trusted the old order, or remembered the description A, would pass the first node
        // and put D elsewhere.
        reach[i](f.list)->record.SetDescription("Z");
        f.Insert({"D"});
        EXPECT_EQ(Walk(f.list), "D,Z,B,C") << i;
    }
}

TEST(JobList, RandomInsertsRenamesAndRemovalsGoWhereTheWalkPutsThem) {
    // A fixed seed makes the same sequence on each run, so a failure can be repeated.
    std::mt19937 random(7);
    // Gives 0 to n - 1, and n must not be 0, since it divides.
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const auto description = [&] {
        std::string d;
        // Zero to two letters out of A, B and C make 1 + 3 + 9 = 13 possible descriptions, so 60
        // steps produce many equal ones and exercise the rule for duplicates.
        for (int k = pick(3); k > 0; --k) d += static_cast<char>('A' + pick(3));
        return d;
    };
    for (int round = 0; round < 200; ++round) {
        Fixture f;
        std::vector<std::pair<std::string, int>> model;  // the walk over a plain array
        for (int step = 0; step < 60; ++step) {
            // Of the 20 values, 0 to 15 insert, 16 and 17 rename, 18 removes and 19 starts over.
            // An empty model always takes the insert branch, so the branches that pick a position
            // never divide by zero.
            const int what = pick(20);
            if (what < 16 || model.empty()) {
                const std::string d = description();
                // Markers run from 1 to 60, so they are unique within a round and fit the byte
                // that holds them.
                const int marker = step + 1;
                std::size_t at = 0;
                while (at < model.size() && model[at].first < d) ++at;
                model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), {d, marker});
                f.list.InsertJob(Job(d, static_cast<std::uint8_t>(marker)));
            } else if (what < 18) {
                const int position = pick(static_cast<int>(model.size()));
                // The model is not sorted again after a rename, just as the list leaves a renamed
                // job in its place.
                model[static_cast<std::size_t>(position)].first = description();
                // The model counts from 0 and the list from 1, hence the added 1.
                f.list.FindJob(position + 1)->record.SetDescription(model[static_cast<std::size_t>(position)].first);
            } else if (what < 19) {
                const int position = pick(static_cast<int>(model.size()));
                model.erase(model.begin() + position);
                f.list.RemoveJob(f.list.FindJob(position + 1));
            } else {
                model.clear();
                // Starting a new list while the old one still has jobs must drop them, as the
                // cleared model expects.
                ASSERT_TRUE(f.list.NewJobList());
            }
        }
        Entries(f.list, model);
    }
}

TEST(JobList, FirstJobFillsTheHeadNodeWithoutAnAllocation) {
    Fixture f;
    JobNode* head = f.list.Head();
    // The next request would be refused, so an insert without an error shows that the first job is
    // stored in the head node that NewJobList already made.
    f.allocator.FailAt(1, true);
    f.list.InsertJob(Job("ONLY", 7));
    EXPECT_EQ(f.shared.IoError, 0);
    EXPECT_EQ(f.list.JobCount(), 1);
    EXPECT_EQ(f.list.Head(), head);
    EXPECT_EQ(head->record.bytes[JobRecord::kReserved], 7);
    EXPECT_EQ(Walk(f.list), "ONLY");
}

TEST(JobList, OutOfMemoryOnANodeLeavesTheListUnchanged) {
    for (int failing = 1; failing <= 3; ++failing) {
        Fixture f;
        f.list.InsertJob(Job("M"));  // the head, no allocation
        // Requests are counted from this call, and each of the three inserts needs one node. With
        // failing at 2 the node for X is refused, and M, B and N remain as B,M,N.
        f.allocator.FailAt(failing);
        const char* order[] = {"B", "X", "N"};
        for (int i = 0; i < 3; ++i) {
            f.list.InsertJob(Job(order[i]));
            if (i + 1 == failing) {
                EXPECT_EQ(f.shared.IoError, 8) << failing;
            } else {
                // An insert that succeeds sets the code back to 0, so the error of an earlier
                // insert does not show here.
                EXPECT_EQ(f.shared.IoError, 0) << failing;
            }
        }
        // The failed job is missing, everything else is in order and linked.
        const char* expected[] = {"", "M,N,X", "B,M,N", "B,M,X"};
        // The array is indexed by failing, which starts at 1, so its first entry is a filler.
        EXPECT_EQ(Walk(f.list), expected[failing]) << failing;
        EXPECT_EQ(f.list.JobCount(), 3);
    }
}

TEST(JobList, InsertAfterAFailureClearsTheErrorCode) {
    Fixture f;
    f.Insert({"A"});
    f.allocator.FailAt(1);
    f.list.InsertJob(Job("B"));
    EXPECT_EQ(f.shared.IoError, 8);
    // FailAt(1) refused just the one request, so the same insert succeeds the second time.
    f.list.InsertJob(Job("B"));
    EXPECT_EQ(f.shared.IoError, 0);
    EXPECT_EQ(Walk(f.list), "A,B");
}

TEST(JobList, FindJobStopsAtTheEnds) {
    Fixture f;
    f.Insert({"A", "B", "C"});
    struct Case { int position; const char* want; };
    // Positions outside the list are clamped rather than refused: 0 and -5 give the first job, 4
    // and 1000 the last of three.
    for (auto c : std::initializer_list<Case>{
             {-5, "A"}, {0, "A"}, {1, "A"}, {2, "B"}, {3, "C"}, {4, "C"}, {1000, "C"}}) {
        JobNode* node = f.list.FindJob(c.position);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->record.Description().Str(), c.want) << c.position;
        // FindJob also moves the cursor to the node it returns, including when the position was
        // clamped.
        EXPECT_EQ(f.list.Cursor(), node);
    }
}

TEST(JobList, FindJobFromAnyPlaceFindsThatPosition) {
    Fixture f;
    // The numbers 100 to 149 have equal width, so text order is number order and position p holds
    // J followed by 99 + p.
    for (int i = 0; i < 50; ++i) f.list.InsertJob(Job("J" + std::to_string(100 + i)));
    std::mt19937 random(3);
    for (int k = 0; k < 300; ++k) {
        // The remainder is 0 to 55, so positions run from -2 to 53. For example 53 is clamped to
        // 50, which holds J149.
        const int position = static_cast<int>(random() % 56) - 2;  // beyond both ends too
        const int expected = std::clamp(position, 1, 50);
        EXPECT_EQ(f.list.FindJob(position)->record.Description().Str(), "J" + std::to_string(99 + expected))
            << "position " << position;
    }
}

// What a key on the job list screen does to the list: the rows found around the bar.
TEST(JobList, FindingTheRowsNearTheLastOneCostsTheSameInAnyLongList) {
    const auto stepsForKeys = [](int jobs) {
        Fixture f;
        // Numbers from 100000 up keep one width for 20000 jobs, so they sort in the order they are
        // inserted.
        for (int i = 0; i < jobs; ++i) f.list.InsertJob(Job("J" + std::to_string(100000 + i)));
        f.list.FindJob(jobs);  // End
        // Read after the jump to the end, so the steps spent on filling the list and on End do not
        // count.
        const std::uint64_t before = f.list.NodeSteps();
        for (int top = jobs - 12, k = 0; k < 10; ++k, --top) {  // Up, each redrawing 13 rows from the top
            f.list.FindJob(top);
            f.list.FindJob(top + 12);
        }
        return f.list.NodeSteps() - before;
    };
    const std::uint64_t small = stepsForKeys(100), large = stepsForKeys(20000);
    // Equal counts for 100 and 20000 jobs mean that the cost depends on how far the position
    // moves, not on the length of the list.
    EXPECT_EQ(small, large);
    // With 100 jobs the finds go from 100 to 88, back to 100, then to 87 and 99. No move is longer
    // than 13 nodes, and ten keys make two finds each, so the limit is 10 x 2 x 13 = 260.
    EXPECT_LE(large, 10u * 2 * 13);
}

TEST(JobList, RemoveUnlinksFirstMiddleAndLast) {
    struct Case { int position; const char* want; };
    for (auto c : std::initializer_list<Case>{{1, "B,C,D"}, {2, "A,C,D"}, {3, "A,B,D"}, {4, "A,B,C"}}) {
        Fixture f;
        f.Insert({"A", "B", "C", "D"});
        f.list.RemoveJob(f.list.FindJob(c.position));
        EXPECT_EQ(Walk(f.list), c.want) << c.position;
        // When the first job goes, the second becomes the head and must lose its back link to the
        // freed node.
        EXPECT_EQ(f.list.Head()->prev, nullptr);
        // The list still takes jobs at both ends.
        f.Insert({"0", "Z"});
        // 0 sorts before A and Z after D, so these inserts go through the first and the last link,
        // the ones that removing an end job has just changed.
        EXPECT_EQ(Walk(f.list), std::string("0,") + c.want + ",Z");
    }
}

TEST(JobList, RemovingTheOnlyJobLeavesTheHeadForTheNextInsert) {
    Fixture f;
    f.Insert({"A"});
    JobNode* head = f.list.Head();
    f.list.RemoveJob(f.list.FindJob(1));
    EXPECT_EQ(f.list.JobCount(), 0);
    // Removing the only job lowers the count but keeps the node, so pointers to the head stay
    // valid and the next insert needs no memory.
    EXPECT_EQ(f.list.Head(), head);
    EXPECT_EQ(Walk(f.list), "");

    // Removing from the empty list changes nothing.
    f.list.RemoveJob(f.list.FindJob(1));
    // FindJob returns the head node even here, so RemoveJob has to look at the count; otherwise
    // the count would drop to -1.
    EXPECT_EQ(f.list.JobCount(), 0);
    EXPECT_EQ(f.list.Head(), head);

    f.list.InsertJob(Job("B"));
    EXPECT_EQ(f.list.Head(), head);
    f.Insert({"A"});
    EXPECT_EQ(Walk(f.list), "A,B");
}

TEST(JobList, RemovingTheCursorLeavesNoDanglingCursor) {
    Fixture f;
    f.Insert({"A", "B"});
    // FindJob puts the cursor on the node of B, which the removal then frees, so the cursor has to
    // move to a node that still exists.
    f.list.RemoveJob(f.list.FindJob(2));
    EXPECT_EQ(f.list.Cursor(), f.list.Head());
}

TEST(JobList, DiscardStartsAFreshListAndKeepsTheEditBuffer) {
    Fixture f;
    ASSERT_TRUE(f.list.EnsureEditBuffer());
    JobRecord* buffer = f.list.EditBuffer();
    buffer->SetDescription("EDITED");
    f.Insert({"A", "B", "C"});
    f.list.SelectedRow = 3;
    f.list.TopRow = 2;
    // Discarding also makes the new head node, so the inserts further down need no call to
    // NewJobList.
    EXPECT_TRUE(f.list.DiscardJobList());
    EXPECT_EQ(f.list.JobCount(), 0);
    EXPECT_EQ(f.list.SelectedRow, 1);
    EXPECT_EQ(f.list.TopRow, 1);
    EXPECT_EQ(Walk(f.list), "");
    // The edit buffer belongs to the list object and not to the jobs, so a pointer to it survives
    // a discard.
    EXPECT_EQ(f.list.EditBuffer(), buffer);
    EXPECT_EQ(buffer->Description().Str(), "EDITED");
    f.Insert({"B", "A"});
    EXPECT_EQ(Walk(f.list), "A,B");
}

TEST(JobList, EditBufferIsAllocatedOnce) {
    SharedState shared;
    FailingAllocator allocator;
    JobList list(shared, allocator);
    EXPECT_EQ(list.EditBuffer(), nullptr);
    ASSERT_TRUE(list.EnsureEditBuffer());
    JobRecord* buffer = list.EditBuffer();
    EXPECT_EQ(buffer->bytes, JobRecord{}.bytes);
    allocator.FailAt(1, true);
    EXPECT_TRUE(list.EnsureEditBuffer());
    EXPECT_EQ(list.EditBuffer(), buffer);
    // The counter starts again at FailAt, so zero means that the second call asked for no memory
    // at all.
    EXPECT_EQ(allocator.requests, 0);
}

TEST(JobList, EditBufferWithoutMemoryIsError8) {
    SharedState shared;
    FailingAllocator allocator;
    // The refusal is set before the list is built and still hits the edit buffer, so building a
    // JobList requests nothing.
    allocator.FailAt(1);
    JobList list(shared, allocator);
    EXPECT_FALSE(list.EnsureEditBuffer());
    EXPECT_EQ(shared.IoError, 8);
    EXPECT_EQ(list.EditBuffer(), nullptr);
}

TEST(JobList, NewJobListWithoutMemoryLeavesNoListAndError8) {
    SharedState shared;
    // A code left over from before shows that the failure really stores 8 and does not leave the
    // old value.
    shared.IoError = 5;
    FailingAllocator allocator;
    JobList list(shared, allocator);
    allocator.FailAt(1);
    EXPECT_FALSE(list.NewJobList());
    EXPECT_EQ(shared.IoError, 8);
    EXPECT_EQ(list.Head(), nullptr);
    // Without a head node FindJob gives null, unlike on an empty list, where it gives the head.
    EXPECT_EQ(list.FindJob(1), nullptr);
    EXPECT_EQ(list.JobCount(), 0);

    // A later insert makes the missing head node instead of writing through it.
    list.InsertJob(Job("A"));
    EXPECT_EQ(shared.IoError, 0);
    EXPECT_EQ(Walk(list), "A");
}

TEST(JobList, DiscardWithoutMemoryIsError8) {
    Fixture f;
    f.Insert({"A", "B"});
    f.allocator.FailAt(1);
    // A refused head node does not bring the old jobs back: they are gone, and the list is left
    // without any node.
    EXPECT_FALSE(f.list.DiscardJobList());
    EXPECT_EQ(f.shared.IoError, 8);
    EXPECT_EQ(f.list.JobCount(), 0);
    EXPECT_EQ(f.list.Head(), nullptr);
}

TEST(JobList, TheCountStopsAtTheLargestSixteenBitNumber) {
    SharedState shared;
    HeapAllocator allocator;
    JobList list(shared, allocator);
    ASSERT_TRUE(list.NewJobList());
    // Descending descriptions go in at the head, so the walk stays short.
    JobRecord job;
    for (int i = 32767; i > 0; --i) {
        job.SetDescription(std::to_string(100000 + i));
        list.InsertJob(job);
    }
    ASSERT_EQ(list.JobCount(), 32767);
    // "0" would sort in front of everything, so 100001 still being at position 1 shows that the
    // job was refused and not stored without being counted.
    job.SetDescription("0");
    list.InsertJob(job);
    // A full list reports the same code as a lack of memory, so callers see one kind of failed
    // insert.
    EXPECT_EQ(shared.IoError, 8);
    EXPECT_EQ(list.JobCount(), 32767);
    EXPECT_EQ(list.FindJob(1)->record.Description().Str(), "100001");
    EXPECT_EQ(list.FindJob(32767)->record.Description().Str(), "132767");
    // Each node holds the next through a smart pointer, so this also frees the longest chain a
    // list can have.
    EXPECT_TRUE(list.DiscardJobList());
    EXPECT_EQ(list.JobCount(), 0);
}

TEST(AccessMonitoringJob, HasTheFixedFieldsAndZerosElsewhere) {
    JobRecord job = AccessMonitoringJob("FS1");
    JobRecord want;
    // Writes a text as the record stores it, a length byte followed by the characters: "*" at 74
    // sets byte 74 to 1 and byte 75 to 2Ah. Using plain offsets keeps the expected record
    // independent of the setters.
    auto text = [&](std::size_t offset, std::string_view s) {
        want.bytes[offset] = static_cast<std::uint8_t>(s.size());
        for (std::size_t i = 0; i < s.size(); ++i) want.bytes[offset + 1 + i] = static_cast<std::uint8_t>(s[i]);
    };
    text(0, "FILE ACCESS MONITORING");
    // The server name has bytes 25 to 73, one for the length and 48 for the text, up to the volume
    // at 74.
    text(25, "FS1");
    text(74, "*");
    text(99, "\\");
    text(124, "QMACCESS.LOG");
    want.bytes[149] = 1;  // append to the log
    want.bytes[151] = 1;  // send messages
    want.bytes[416] = 4;  // scan only
    want.bytes[443] = 1;  // quick scan
    want.bytes[445] = 1;  // directories included
    want.bytes[926] = 1;  // file masks included
    // The masks lie 13 bytes apart, room for a length byte and the 12 characters of an 8.3 name.
    text(927, "*.COM");
    text(940, "*.EXE");
    text(953, "*.SYS");
    text(966, "*.OVL");
    want.bytes[1044] = 1;  // scan programs
    // Comparing byte by byte names the offset that differs and also catches a field that is set
    // but should be zero.
    for (std::size_t k = 0; k < JobRecord::kSize; ++k) EXPECT_EQ(job.bytes[k], want.bytes[k]) << "offset " << k;
    EXPECT_TRUE(job.IsAccessMonitoringJob());
}

TEST(AccessMonitoringJob, CutsTheServerNameTo48) {
    std::string longName(60, 'S');
    JobRecord job = AccessMonitoringJob(longName);
    EXPECT_EQ(job.ServerName().Str(), std::string(48, 'S'));
    // The length byte of the volume "*" is 1. Sixty characters copied without a limit would run
    // from byte 26 to 85 and overwrite it with an S.
    EXPECT_EQ(job.bytes[JobRecord::kVolume], 1) << "the volume behind the server name is untouched";
}

TEST(JobList, MakeAccessMonitoringJobIsTheOnlyJob) {
    Fixture f;
    f.list.MakeAccessMonitoringJob("FS2");
    EXPECT_EQ(f.list.JobCount(), 1);
    EXPECT_EQ(f.list.FindJob(1)->record.bytes, AccessMonitoringJob("FS2").bytes);
    EXPECT_EQ(f.shared.IoError, 0);
}

}  // namespace
}  // namespace qm
