/*
 * Turns each job record into a line of text and runs the key loop of the job list. Each pass
 * redraws the visible rows, reads one key and hands it to ExtendedKey or PlainKey; only a
 * confirmed Esc ends the loop. SelectedRow and TopRow live in the job list, count from 1 and are
 * shared by the drawing and the keys. The list is saved, or its file erased, on the way out, while
 * ShowLog reads it back from its file.
 */
#include "console/joblistscreen.h"

#include <algorithm>
#include <vector>

#include "files/textutils.h"
#include "platform/keycodes.h"

namespace qm {
namespace {

constexpr std::uint8_t kCheckMark = 251;

Text Ordinal(std::uint16_t day) {
    Text t(NumberText(day, 0).View());
    // Only 1, 2 and 3 get their own ending: 21 reads "21th".
    t.Append(day == 1 ? "st" : day == 2 ? "nd" : day == 3 ? "rd" : "th");
    return t;
}

}  // namespace

// Builds the row from left to right, padding as it goes, so that the schedule starts at the same
// column for each job. The access monitoring job gets no schedule text, just blanks up to the
// mark.
Text JobRowText(const JobRecord& job, const OptionList& frequencies, const Calendar& calendar) {
    Text row(" ");
    row.Append(job.Description());
    row = PadText(row, 29, true);
    if (!job.IsAccessMonitoringJob()) {
        ShortText name;
        Options::OptionListText(frequencies, job.Frequency(), name);
        row.Append(name);
        DateTime at;
        at.year = job.ScheduleYear();
        at.month = job.ScheduleMonth();
        at.day = job.ScheduleDay();
        at.hour = job.ScheduleHour();
        at.minute = job.ScheduleMinute();
        switch (job.Frequency()) {
        case JobRecord::kOnce:
            row.Append(" on ").Append(calendar.DateText(at)).Append(" at ").Append(TimeText(at));
            break;
        case JobRecord::kHourly:
            row.Append(" at ").Append(NumberText(job.ScheduleMinute(), 0)).Append(" minutes past every hour");
            break;
        case JobRecord::kDaily: row.Append(" at ").Append(TimeText(at)); break;
        case JobRecord::kWeekly:
            // Only the low byte of the stored weekday goes to WeekdayName, which takes an 8-bit
            // day.
            row.Append(" on ")
                .Append(WeekdayName(static_cast<std::uint8_t>(job.ScheduleWeekday() & 0xFF), 'E'))
                .Append(" at ")
                .Append(TimeText(at));
            break;
        case JobRecord::kMonthly:
            row.Append(" on the ").Append(Ordinal(job.ScheduleDay())).Append(" at ").Append(TimeText(at));
            break;
        default: break;
        }
    }
    // A schedule that already reaches 70 characters is left as it is, and its mark then stands
    // further right.
    if (row.Length() < 70) row = PadText(row, 70, true);
    // Only the value 1 gets the mark. Both branches add four characters, so a row drawn without
    // the mark also overwrites one drawn earlier.
    if (job.Submitted() == 1) {
        row.Append(static_cast<char>(kCheckMark)).Append("   ");
    } else {
        row.Append("    ");
    }
    return row;
}

// Passes the records in list order, as pointers into the nodes, so the flags change in the list
// itself. The pointers are used for this one call and must not outlive a reload or a deletion.
// Without a connect reply the flags stay as they are.
void JobListScreen::RefreshSubmittedFlags() {
    const ConnectReply* reply = requests_.LastConnectReply();
    if (!reply || jobs_.JobCount() == 0) return;
    std::vector<JobRecord*> records;
    JobNode* node = jobs_.Head();
    for (int i = 0; node && i < jobs_.JobCount(); ++i, node = node->next.get()) records.push_back(&node->record);
    NlmRequests::RefreshSubmittedFlags(*reply, records);
}

void JobListScreen::DrawJobList() {
    TextWindow& win = ui_.windows.MainWindow;
    const std::uint8_t value = ui_.colors.Color(color::ValueFg);
    // The selected row swaps the two colours of the plain one.
    const std::uint8_t plain = MakeAttr(value, win.textBg), selected = MakeAttr(win.textBg, value);
    if (jobs_.JobCount() > 0) {
        JobNode* node = jobs_.FindJob(jobs_.TopRow);
        for (int i = 0; node && i < kVisibleRows && jobs_.TopRow + i <= jobs_.JobCount(); ++i) {
            const int position = jobs_.TopRow + i;
            ui_.windows.WriteAt(1, 3 + i, JobRowText(node->record, frequencies_, calendar_),
                             position == jobs_.SelectedRow ? selected : plain);
            node = node->next.get();
        }
    }
    ui_.windows.DrawScrollBar(1, jobs_.JobCount(), jobs_.SelectedRow, win);
}

void JobListScreen::RunJobListScreen() {
    RefreshSubmittedFlags();
    for (;;) {
        // The bar and window are set up again on each pass because the last key may have opened
        // other windows or changed the server.
        connection_.ShowJobListBar(true);
        ui_.windows.SelectWindow(ui_.windows.MainWindow);
        DrawJobList();
        ui_.input.HideCursor();
        ui_.input.GetKey();
        if (ui_.shared.LastKeyExtended) {
            ExtendedKey(ui_.shared.LastKey);
        } else if (PlainKey(ui_.shared.LastKey)) {
            return;
        }
    }
}

void JobListScreen::ShowLog() {
    if (jobs_.JobCount() == 0) {
        BoxLines lines{};
        lines[0] = ShortText("No jobs to show log.");
        boxes_.ShowTextBox(ui_.windows.QuestionWindow, lines, 1);
        ui_.hotKeys.ShowHotKeys(std::string_view("Press any key to continue...\0", 29));
        ui_.windows.CloseWindow(ui_.windows.QuestionWindow);
        return;
    }
    // Loading builds the list anew, so the position is copied first and put back afterwards.
    // Pointers to nodes taken before this point are no longer valid.
    const std::int16_t selected = jobs_.SelectedRow, top = jobs_.TopRow;
    // The log viewer may need the list's memory: it writes the list to its file and
    // drops it before it reads the log.
    logViewer_.ViewJobLog();
    listFile_.LoadJobListFile(connection_.CurrentServer.name);
    jobs_.SelectedRow = selected;
    jobs_.TopRow = top;
}

void JobListScreen::ExtendedKey(std::uint8_t scanCode) {
    // References, so the moves below change the list's own position. The count is a copy from
    // before the key is handled; the branches that add or delete jobs don't use it afterwards.
    std::int16_t& selected = jobs_.SelectedRow;
    std::int16_t& top = jobs_.TopRow;
    const std::int16_t count = jobs_.JobCount();
    switch (scanCode) {
    case key::Up:
        --selected;
        // Stepping up from row 1 stays there, and this also sets a valid row after an empty list
        // left it at 0.
        if (selected < 1) selected = top = 1;
        if (selected == top - 1) --top;
        break;
    case key::Down:
        ++selected;
        if (selected > count) {
            selected = count;
            // At the end of the list this step back is normally undone below: with 20 jobs and top
            // 8, top becomes 7, then 20 - 7 = 13 exceeds 12 and top is 8 again. In a short list
            // the lower limit of 1 restores it.
            --top;
        }
        if (selected - top > kVisibleRows - 1) ++top;
        top = std::max<std::int16_t>(top, 1);
        break;
    case key::PgUp:
        selected = static_cast<std::int16_t>(selected - 12);
        if (selected < 1) selected = top = 1;
        if (selected < top) top = selected;
        break;
    case key::PgDn:
        selected = static_cast<std::int16_t>(selected + 12);
        if (selected > count) {
            selected = count;
            top = static_cast<std::int16_t>(top - 12);
        }
        // Puts the selected job on the last visible row. From row 13 of 20 with top 1, selected
        // becomes 20 and top -11; the distance of 31 then gives top 8.
        if (selected - top > kVisibleRows - 1) top = static_cast<std::int16_t>(selected - 12);
        top = std::max<std::int16_t>(top, 1);
        break;
    case key::Home: selected = top = 1; break;
    case key::End:
        selected = count;
        // Shows the last 13 jobs, or starts at 1 when there are fewer: 20 jobs give top 8.
        top = std::max<std::int16_t>(static_cast<std::int16_t>(count - 12), 1);
        break;
    case key::Ins:
        editor_.EditJob(false, false);
        break;
    case key::Del:
        actions_.DeactivateOrDeleteJob(true);
        break;
    case key::F1: help_.ShowHelp(0, PathText("VERAZ.HLP"), false); break;
    case key::F2: ShowLog(); break;
    case key::F3:
        if (count > 0) actions_.SubmitSelectedJob();
        break;
    case key::F4:
        if (drives_.NetworkDriveCount > 1) {
            connection_.ConnectServer(false);
            // The list may now belong to another server, so its flags are matched with the latest
            // connect reply.
            RefreshSubmittedFlags();
        }
        break;
    case key::F5:
        results_.ShowJobResult();
        break;
    case key::F6:
        actions_.DeactivateOrDeleteJob(false);
        break;
    default: break;
    }
}

bool JobListScreen::PlainKey(std::uint8_t pressed) {
    if (pressed == key::Esc) {
        if (!boxes_.AskYesNo("Exit ?", 1)) {
            // The flag is shared with other screens, so a refused exit must not leave a cancel
            // behind.
            ui_.shared.CancelFlag = false;
            return false;
        }
        if (jobs_.JobCount() > 0)
            listFile_.SaveJobListFile(connection_.CurrentServer.name, true);
        else
            listFile_.EraseJobListFile(connection_.CurrentServer.name);
        return true;
    }
    if (pressed == key::Enter && jobs_.JobCount() > 0) {
        JobNode* job = jobs_.FindJob(jobs_.SelectedRow);
        // The second argument tells the editor whether this is the access monitoring job, which
        // has no schedule in the list.
        if (job) editor_.EditJob(true, job->record.IsAccessMonitoringJob());
    }
    return false;
}

}  // namespace qm
