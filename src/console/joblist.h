#pragma once
// The console's job list: the jobs of the connected server, kept in ascending order of
// their descriptions, with the job list screen's two row numbers and the job edit
// buffer in which a job is read, prepared or edited before it reaches the list.
#include <cstdint>
#include <memory>
#include <string_view>

#include "files/sharedstate.h"
#include "platform/allocator.h"
#include "wire/datetime.h"
#include "wire/jobrecord.h"

namespace qm {

// One job: the link to the previous node (null for the first), the record, the link
// to the next node (null for the last). A node owns the nodes after it.
struct JobNode {
    JobNode* prev = nullptr;
    JobRecord record;
    std::unique_ptr<JobNode> next;
};

// The schedule words := the moment's date, hour and minute; the sixth word carries the
// weekday of that date, not its seconds.
void SetJobSchedule(JobRecord& record, const DateTime& at);

// The file access monitoring job of a server: 1053 zero bytes with the fixed fields.
JobRecord AccessMonitoringJob(std::string_view serverName);

class JobList {
public:
    JobList(SharedState& shared, Allocator& allocator) : shared_(shared), allocator_(allocator) {}
    ~JobList();
    JobList(const JobList&) = delete;
    JobList& operator=(const JobList&) = delete;

    // Drops any nodes and makes the empty head node; IoError := 0. Without memory it
    // gives false with IoError 8 and no list: the caller (the job list file loader)
    // shows "Not enough memory." and lets the user go on or quit.
    bool NewJobList();
    // Allocates the job edit buffer unless it exists; false with IoError 8 without memory.
    bool EnsureEditBuffer();
    // Null until EnsureEditBuffer has succeeded; kept by DiscardJobList.
    JobRecord* EditBuffer() { return editBuffer_.get(); }

    // Puts a copy of the job (normally the edit buffer) before the first job whose
    // description is not less than its own, so the newest of equal descriptions comes
    // first. IoError 0 when done, 8 without memory (the list then is unchanged).
    void InsertJob(const JobRecord& job);
    // The node at the 1-based position, stopping at the last node; 0 or less gives the
    // head. With an empty list that is the head, whose record means nothing. Also
    // becomes the cursor. Null only when there is no list.
    JobNode* FindJob(int position);
    // Unlinks the node; the only job's node stays as the empty head.
    void RemoveJob(JobNode* node);
    // Puts the file access monitoring job of the server into the empty list as its
    // only job.
    void MakeAccessMonitoringJob(std::string_view serverName);
    // Drops every node and starts a fresh empty list with the rows at 1; the edit
    // buffer stays. False with IoError 8 when the head node cannot be had.
    bool DiscardJobList();

    // A node handed out may have its record changed in place, and with it the order.
    JobNode* Head() {
        ordered_ = false;
        return head_.get();
    }
    JobNode* Cursor() {
        ordered_ = false;
        return cursor_;
    }
    std::int16_t JobCount() const { return jobCount_; }
    // The links FindJob has followed so far.
    std::uint64_t NodeSteps() const { return nodeSteps_; }

    // The job list screen's highlighted job and the job in its first row, 1-based.
    std::int16_t SelectedRow = 1;
    std::int16_t TopRow = 1;

private:
    void DropNodes();

    SharedState& shared_;
    Allocator& allocator_;
    std::unique_ptr<JobNode> head_;
    JobNode* cursor_ = nullptr;
    int cursorPosition_ = 0;  // the cursor's 1-based place; 0 once the list has changed
    JobNode* last_ = nullptr;
    // Only InsertJob and RemoveJob have changed the list since it was made, so it is in
    // order and a job that sorts after the last one goes to the end without the walk
    // (a job list file of jobs in order loads in linear time).
    bool ordered_ = true;
    std::int16_t jobCount_ = 0;
    std::uint64_t nodeSteps_ = 0;
    std::unique_ptr<JobRecord> editBuffer_;
};

}  // namespace qm
