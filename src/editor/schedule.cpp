/*
 * Runs a form that edits when a job is to run, working directly on the job edit buffer. A loop
 * redraws the window, edits the current row if the job's frequency uses it, then lets the last key
 * pressed choose the next row, help or the end. One rule maps row and frequency to "in use", and
 * both drawing and editing follow it. Each edit passes through a DateTime copy of the schedule,
 * whose seconds field carries the weekday.
 */
#include "editor/schedule.h"

#include "files/textutils.h"
#include "platform/keycodes.h"

namespace qm {
namespace {

// The literals are split because a hex escape takes in every hex digit after it: "\x011" or
// "\x02Accept" in one piece would be read as a different character.
constexpr std::string_view kScheduleBar = "\x01" "1" "\x02" "Help " "\x01" "10" "\x02" "Accept ";
const PathText kHelpFile("VERAZ.HLP");

constexpr int kFirstRow = 2, kLastRow = 8;

}  // namespace

DateTime ScheduleDialog::ReadSchedule() const {
    const JobRecord& job = *jobs_.EditBuffer();
    return DateTime{job.ScheduleYear(), job.ScheduleMonth(), job.ScheduleDay(),
                    job.ScheduleHour(), job.ScheduleMinute(), job.ScheduleWeekday()};
}

void ScheduleDialog::WriteSchedule(const DateTime& dt) {
    JobRecord& job = *jobs_.EditBuffer();
    job.SetScheduleYear(dt.year);
    job.SetScheduleMonth(dt.month);
    job.SetScheduleDay(dt.day);
    job.SetScheduleHour(dt.hour);
    job.SetScheduleMinute(dt.minute);
    // The counterpart of ReadSchedule: the weekday comes back out of the seconds field, so a
    // DateTime holding real seconds must not be passed here.
    job.SetScheduleWeekday(dt.second);
}

bool ScheduleDialog::RowApplies(int row, std::uint8_t f) const {
    switch (row) {
    case 2: return true;
    case 3: return f == JobRecord::kOnce || f == JobRecord::kDaily || f == JobRecord::kWeekly || f == JobRecord::kMonthly;
    case 4: return f != JobRecord::kNow;
    case 5: return f == JobRecord::kOnce || f == JobRecord::kMonthly;
    case 6:
    case 7: return f == JobRecord::kOnce;
    case 8: return f == JobRecord::kWeekly;
    default: return false;
    }
}

void ScheduleDialog::DrawSchedule(bool openWindow) {
    if (openWindow) {
        ui_.windows.SetWindowRect(15, 8, 66, 18, window_);
        ui_.input.HideCursor();
        ui_.windows.OpenWindow(window_);
        ui_.windows.SetWindowTitle(" Job Scheduling ", window_);
    }
    ui_.windows.SelectWindow(window_);
    const JobRecord& job = *jobs_.EditBuffer();
    const std::uint8_t f = job.Frequency();
    const std::uint8_t label = MakeAttr(window_.textFg, window_.textBg);
    const std::uint8_t value = MakeAttr(ui_.colors.Color(color::ValueFg), window_.textBg);

    ShortText frequency;
    Options::OptionListText(frequencies_, f, frequency);
    // Each label is written before its value and has blanks where the value goes, so a value the
    // new frequency no longer uses is wiped from the screen.
    ui_.windows.WriteAt(3, 2, " Frequency..[       ]", label);
    ui_.windows.WriteAt(16, 2, frequency, value);
    ui_.windows.WriteAt(3, 4, " Time       Hour    : Minute      ", label);
    if (RowApplies(3, f)) ui_.windows.WriteAt(20, 4, ZeroPadNumber(job.ScheduleHour(), 2), value);
    if (RowApplies(4, f)) ui_.windows.WriteAt(32, 4, ZeroPadNumber(job.ScheduleMinute(), 2), value);
    ui_.windows.WriteAt(3, 6, " Date       Day    / Month    / Year     ", label);
    if (RowApplies(5, f)) ui_.windows.WriteAt(19, 6, ZeroPadNumber(job.ScheduleDay(), 2), value);
    if (RowApplies(6, f)) ui_.windows.WriteAt(30, 6, ZeroPadNumber(job.ScheduleMonth(), 2), value);
    if (RowApplies(7, f)) ui_.windows.WriteAt(40, 6, ZeroPadNumber(job.ScheduleYear(), 4), value);
    ui_.windows.WriteAt(3, 8, " Day........[         ]", label);
    if (RowApplies(8, f))
        ui_.windows.WriteAt(16, 8, WeekdayName(static_cast<std::uint8_t>(job.ScheduleWeekday() & 0xFF), 'E'), value);
}

void ScheduleDialog::EditRow(int row) {
    JobRecord& job = *jobs_.EditBuffer();
    if (row == 2) {
        job.SetFrequency(options_.EditListOption(16, 2, job.Frequency(), frequencies_));
        return;
    }
    const bool once = job.Frequency() == JobRecord::kOnce;
    DateTime working = ReadSchedule();
    switch (row) {
    case 3:
        ui_.windows.GotoXY(20, 4);
        lineInput_.EditNumber(working.hour, 1, 0, 23);
        break;
    case 4:
        ui_.windows.GotoXY(32, 4);
        lineInput_.EditNumber(working.minute, 1, 0, 59);
        break;
    case 5:
        ui_.windows.GotoXY(19, 6);
        // Only a Once job has a definite month to limit the day; a Monthly job may take any day up
        // to 31.
        lineInput_.EditNumber(working.day, 1, 1, once ? DaysInMonth(ReadSchedule()) : 31);
        break;
    case 6:
        ui_.windows.GotoXY(30, 6);
        lineInput_.EditNumber(working.month, 1, 1, 12);
        break;
    case 7:
        ui_.windows.GotoXY(40, 6);
        lineInput_.EditNumber(working.year, 2, calendar_.Now.year, 2099);
        break;
    case 8:
        working.second = options_.EditListOption(16, 8, static_cast<std::uint8_t>(working.second & 0xFF), weekdays_);
        break;
    default: break;
    }
    // A Once job's day must exist in its month: 31 January becomes 29 February in a
    // leap year as soon as the month is changed, and 31 April 30 by any edit.
    if (once) {
        const std::uint8_t days = DaysInMonth(working);
        if (days > 0 && working.day > days) working.day = days;
    }
    // All six parts are written back, so those that the row did not touch keep their stored
    // values.
    WriteSchedule(working);
}

void ScheduleDialog::ScheduleJob() {
    DrawSchedule(true);
    int row = kFirstRow;
    bool done = false;
    while (!done) {
        DrawSchedule(false);
        ui_.hotKeys.ShowHotKeys(kScheduleBar);
        // A row not in use is skipped without reading a key, so the previous key acts again and
        // moves on in the same direction. For a Daily job, Down on row 4 passes 5 to 8 and wraps
        // to 2, which always applies and so ends the skipping.
        if (RowApplies(row, jobs_.EditBuffer()->Frequency())) {
            EditRow(row);
            done = ui_.shared.CancelFlag;
        }
        const std::uint8_t key = ui_.shared.LastKey;
        const bool extended = ui_.shared.LastKeyExtended;
        if ((!extended && (key == key::Tab || key == key::Enter)) ||
            (extended && (key == key::Down || key == key::Right))) {
            row = row == kLastRow ? kFirstRow : row + 1;
        } else if (extended && (key == key::Up || key == key::Left)) {
            row = row == kFirstRow ? kLastRow : row - 1;
        } else if (extended && key == key::F1) {
            // The row stays the same, so its field is edited again after the help; the numbers
            // passed run from 22 to 28.
            help_.ShowHelp(static_cast<std::uint16_t>(row + 20), kHelpFile, false);
        } else if (extended && key == key::F10) {
            done = true;
        }
    }
    ui_.input.HideCursor();
    ui_.windows.CloseWindow(window_);
}

}  // namespace qm
