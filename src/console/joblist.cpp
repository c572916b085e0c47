#include "console/joblist.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "toolkit/calendar.h"

namespace qm {

namespace {

constexpr std::int16_t kNoMemory = 8;

}  // namespace

void SetJobSchedule(JobRecord& record, const DateTime& at) {
    record.SetScheduleYear(at.year);
    record.SetScheduleMonth(at.month);
    record.SetScheduleDay(at.day);
    record.SetScheduleHour(at.hour);
    record.SetScheduleMinute(at.minute);
    record.SetScheduleWeekday(DayOfWeek(at));
}

JobRecord AccessMonitoringJob(std::string_view serverName) {
    JobRecord job;
    job.SetDescription(JobRecord::kAccessMonitoringDescription);
    job.SetServerName(serverName);
    job.SetVolume("*");
    job.SetStartPath("\\");
    job.SetLogFile("QMACCESS.LOG");
    job.SetAppendLog(1);
    job.SetSendMessage(1);
    job.SetAction(JobRecord::kScanOnly);
    job.SetQuickScan(1);
    job.SetDirMode(1);
    job.SetFileMode(1);
    job.SetFileMask(1, "*.COM");
    job.SetFileMask(2, "*.EXE");
    job.SetFileMask(3, "*.SYS");
    job.SetFileMask(4, "*.OVL");
    job.SetFrequency(JobRecord::kNoSchedule);
    job.SetOperation(JobRecord::kScanPrograms);
    return job;
}

JobList::~JobList() { DropNodes(); }

// One node at a time, so that a long list does not unwind recursively.
void JobList::DropNodes() {
    cursor_ = nullptr;
    last_ = nullptr;
    std::unique_ptr<JobNode> node = std::move(head_);
    while (node) node = std::move(node->next);
}

bool JobList::NewJobList() {
    DropNodes();
    jobCount_ = 0;
    shared_.IoError = 0;
    head_ = TryMake<JobNode>(allocator_);
    if (!head_) {
        shared_.IoError = kNoMemory;
        return false;
    }
    last_ = head_.get();
    cursor_ = nullptr;
    cursorPosition_ = 0;
    ordered_ = true;
    return true;
}

bool JobList::EnsureEditBuffer() {
    if (editBuffer_) return true;
    editBuffer_ = TryMake<JobRecord>(allocator_);
    if (!editBuffer_) {
        shared_.IoError = kNoMemory;
        return false;
    }
    return true;
}

void JobList::InsertJob(const JobRecord& job) {
    // A list whose head could not be had earlier gets one now rather than a job
    // written through a missing node.
    if (!head_ && !NewJobList()) return;
    shared_.IoError = 0;
    // The count is a signed 16-bit number; a job that it cannot count is refused as
    // if memory had run out.
    if (jobCount_ == std::numeric_limits<std::int16_t>::max()) {
        shared_.IoError = kNoMemory;
        return;
    }
    ++jobCount_;
    cursorPosition_ = 0;  // the cursor's place may have moved
    if (jobCount_ == 1) {
        head_->record = job;
        return;
    }

    const PText<24> description = job.Description();
    JobNode* c = head_.get();
    if (ordered_ && last_ && last_->record.Description() < description) {
        c = last_;  // where the walk would end
    } else {
        while (c->next && c->record.Description() < description) c = c->next.get();
    }

    std::unique_ptr<JobNode> n = TryMake<JobNode>(allocator_);
    if (!n) {
        --jobCount_;
        shared_.IoError = kNoMemory;
        return;
    }
    n->record = job;

    if (description <= c->record.Description()) {
        JobNode* inserted = n.get();
        n->prev = c->prev;
        std::unique_ptr<JobNode>& link = c->prev ? c->prev->next : head_;
        n->next = std::move(link);
        link = std::move(n);
        c->prev = inserted;
    } else {
        n->prev = c;
        c->next = std::move(n);
        last_ = c->next.get();
    }
}

JobNode* JobList::FindJob(int position) {
    ordered_ = false;
    JobNode* node = head_.get();
    if (!node) {
        cursor_ = nullptr;
        return nullptr;
    }
    // The walk starts from the nearest node whose place is known: the head, the cursor
    // (the last job found) or the last job, so moving the bar costs the same in any list.
    const int count = std::max<int>(jobCount_, 1);
    const int wanted = std::clamp(position, 1, count);
    int at = 1;
    if (cursor_ && cursorPosition_ > 0 && std::abs(wanted - cursorPosition_) < wanted - at) {
        node = cursor_;
        at = cursorPosition_;
    }
    if (last_ && count - wanted < std::abs(wanted - at)) {
        node = last_;
        at = count;
    }
    for (; at < wanted && node->next; ++at, ++nodeSteps_) node = node->next.get();
    for (; at > wanted && node->prev; --at, ++nodeSteps_) node = node->prev;
    cursor_ = node;
    cursorPosition_ = at;
    return node;
}

void JobList::RemoveJob(JobNode* node) {
    // An empty list has no job to remove; its head must stay.
    if (!node || jobCount_ == 0) return;
    --jobCount_;
    cursorPosition_ = 0;
    if (jobCount_ == 0) return;  // the node stays as the empty head

    JobNode* after = node->next.get();
    std::unique_ptr<JobNode>& link = node->prev ? node->prev->next : head_;
    std::unique_ptr<JobNode> removed = std::move(link);
    link = std::move(node->next);
    if (after) after->prev = node->prev;
    if (last_ == node) last_ = node->prev;
    if (cursor_ == node) cursor_ = head_.get();
}

void JobList::MakeAccessMonitoringJob(std::string_view serverName) { InsertJob(AccessMonitoringJob(serverName)); }

bool JobList::DiscardJobList() {
    SelectedRow = 1;
    TopRow = 1;
    return NewJobList();
}

}  // namespace qm
