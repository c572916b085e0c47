/*
 * Carries a job change to the NLM first and to the job list afterwards, so the list follows what
 * the NLM answered. Each request runs under a wait box that is closed before any message appears.
 * Submitting may first rewrite the record's schedule, while deactivating and deleting share one
 * path that asks the user, sends the deactivation and, for a deletion, goes on to the log, the
 * list node and the row numbers.
 */
#include "console/jobactions.h"

#include "files/textutils.h"

namespace qm {

void JobActions::ShowPleaseWait() {
    BoxLines lines{};
    lines[0] = ShortText("Please wait...");
    boxes_.ShowTextBox(ui_.windows.QuestionWindow, lines, 1);
}

void JobActions::ClosePleaseWait() { ui_.windows.CloseWindow(ui_.windows.QuestionWindow); }

void JobActions::SubmitSelectedJob() {
    JobNode* job = jobs_.FindJob(jobs_.SelectedRow);
    if (!job) return;
    if (requests_.AccessMonitoringSupported || !job->record.IsAccessMonitoringJob()) {
        SubmitJob(job->record);
    } else {
        boxes_.MessageBox("This Job is not supported by Server", 0);
    }
}

void JobActions::ScheduleNow(JobRecord& record) {
    calendar_.ReadNow();
    DateTime at = calendar_.Now;
    // Stepping by seconds leaves the carry into minute, hour and date to the calendar. The
    // schedule keeps no seconds, so 10:15:40 becomes 10:16, a minute that has not begun yet.
    for (int i = 0; i < 60; ++i) calendar_.AddSecond(at);
    SetJobSchedule(record, at);
}

void JobActions::SubmitJob(JobRecord& record) {
    const std::uint8_t operation = record.Operation(), frequency = record.Frequency();
    const bool integrityWrite =
        operation == JobRecord::kDeleteIntegrity || operation == JobRecord::kMarkIntegrity;
    const bool repeating = frequency >= JobRecord::kHourly && frequency <= JobRecord::kMonthly;
    if (integrityWrite && repeating) {
        boxes_.MessageBox("This job can only be submitted with schedulied time Once or Now", 0);
        return;
    }
    if (frequency == JobRecord::kNow) ScheduleNow(record);
    ShowPleaseWait();
    const bool sent = requests_.SubmitJobRequest(record);
    ClosePleaseWait();
    // A failed request also clears a flag left from an earlier submission.
    record.SetSubmitted(sent ? 1 : 0);
    if (!sent) boxes_.MessageBox(kNoNlmAnswer, 0);
}

bool JobActions::AskInErrorBox(std::string_view text) {
    boxes_.SwapButtonCaptions(5, 0);
    boxes_.SwapButtonCaptions(6, 9);
    boxes_.MessageBox(text, 1);
    // Swapping the same pairs again undoes the first swap, so other boxes find their usual
    // captions.
    boxes_.SwapButtonCaptions(5, 0);
    boxes_.SwapButtonCaptions(6, 9);
    return !ui_.shared.CancelFlag;
}

void JobActions::DeactivateOrDeleteJob(bool deleteJob) {
    JobNode* job = jobs_.FindJob(jobs_.SelectedRow);
    if (!job) return;
    if (!deleteJob && job->record.Submitted() == 0) return;
    // FindJob returns the blank head node for an empty list, so a non-null job alone does not
    // prove there is one.
    if (jobs_.JobCount() == 0) return;
    const Text question = Text(deleteJob ? "Delete " : "Deactivate ") + job->record.Description() + " ?";
    if (!AskInErrorBox(question)) return;

    ShowPleaseWait();
    // A deletion needs this answer too; without it the job stays in the list unchanged.
    if (!requests_.DeactivateJobRequest(job->record)) {
        ClosePleaseWait();
        boxes_.MessageBox(kNoNlmAnswer, 0);
        return;
    }
    if (!deleteJob) {
        ClosePleaseWait();
        job->record.SetSubmitted(0);
        return;
    }
    // The NLM deletes the job's log; whether it answered does not matter any more.
    requests_.DeleteLogRequest(job->record);
    ClosePleaseWait();
    // Frees the node unless it was the only one, so job must not be used past here; the log
    // request above still needed its record.
    jobs_.RemoveJob(job);
    RepairRowsAfterDeletion();
}

void JobActions::RepairRowsAfterDeletion() {
    const std::int16_t count = jobs_.JobCount();
    std::int16_t& selected = jobs_.SelectedRow;
    std::int16_t& top = jobs_.TopRow;
    if (count < 13) {
        // The list screen does not clear rows below its last job: the vacated row goes here.
        TextWindow& list = ui_.windows.MainWindow;
        ui_.windows.SelectWindow(list);
        // Job n stands in row n + 2, so with 4 jobs left the fifth job's old row is 7.
        ui_.windows.WriteAt(1, count + 3, Replicate(' ', static_cast<std::int16_t>(list.right - list.left - 1)),
                         ui_.colors.Attr(color::MainTextFg, color::MainTextBg));
    }
    // The last job was deleted: with 19 left, selected becomes 19 and top 7, filling all 13 rows.
    if (selected > count) {
        selected = count;
        top = static_cast<std::int16_t>(selected - 12);
    } else if (top + 12 > count) {
        // The window would reach past the end, so both move up one: top 8 and selected 15 of 19
        // become 7 and 14.
        --top;
        --selected;
    }
    // Short and empty lists push the numbers below 1; both are 1-based.
    if (top < 1) top = 1;
    if (selected < 1) selected = 1;
}

}  // namespace qm
