/*
 * Runs the job form as a loop over a row number. ServeRow edits the field of the current row and
 * writes it into the form's job record, then ActOnKey uses the last key left in the shared toolkit
 * state to pick the next row, open a dialog or end the session. The shared CancelFlag carries the
 * verdict out of the boxes: Leave puts the record into the job list just when that flag is clear.
 * Since the fields change the form's record and not the list, a cancelled session leaves the list
 * as it was.
 */
#include "editor/jobeditor.h"

#include <string>

#include "files/textutils.h"
#include "platform/keycodes.h"

namespace qm {
namespace {

constexpr std::string_view kPlainBar =
    "\x01" "1" "\x02" "Help " "\x01" "2" "\x02" "Schedule " "\x01" "10" "\x02" "Accept " "\x01" "Esc" "\x02" "Exit ";
// The two bars without Schedule are for access monitoring, where ActOnKey ignores F2.
constexpr std::string_view kPlainBarNoSchedule =
    "\x01" "1" "\x02" "Help " "\x01" "10" "\x02" "Accept " "\x01" "Esc" "\x02" "Exit ";
constexpr std::string_view kListBar =
    "\x01" "1" "\x02" "Help " "\x01" "2" "\x02" "Schedule " "\x01" "4" "\x02" "List " "\x01" "10" "\x02" "Accept "
    "\x01" "Esc" "\x02" "Exit ";
constexpr std::string_view kListBarNoSchedule =
    "\x01" "1" "\x02" "Help " "\x01" "4" "\x02" "List " "\x01" "10" "\x02" "Accept " "\x01" "Esc" "\x02" "Exit ";
const PathText kHelpFile("VERAZ.HLP");

// The row number runs in a circle from 1 to 22 and also passes rows without a field. ServeRow does
// nothing there, so ActOnKey sees the same key again and moves on: Down on 6 goes through 7 to 8,
// and Up on 2 goes through 1 and 22 to 21.
constexpr int kLastRow = 22;
constexpr std::uint8_t kTextOptions = edit::Limited | edit::Overtype;

// The help topic of each form row that has a field.
std::uint16_t HelpTopic(int row) {
    switch (row) {
    case 2: return 1;
    case 3: return 2;
    case 4: return 3;
    case 5: return 4;
    case 6: return 5;
    case 8: return 6;
    case 13: return 7;
    case 14: return 8;
    case 15: return 9;
    case 16: return 10;
    case 17: return 11;
    case 18: return 12;
    case 19: return 13;
    case 21: return 14;
    default: return 0;
    }
}

}  // namespace

void JobEditor::ShowBar(const Session& s, bool listBar) {
    if (s.accessMonitoring) ui_.hotKeys.ShowHotKeys(listBar ? kListBarNoSchedule : kPlainBarNoSchedule);
    else ui_.hotKeys.ShowHotKeys(listBar ? kListBar : kPlainBar);
}

template <std::size_t N>
PText<N> JobEditor::EditTextField(int row, const PText<N>& value) {
    ui_.windows.GotoXY(JobForm::kValueColumn, row);
    Text text = value;
    lineInput_.EditLine(text, JobForm::kTextWidth, kTextOptions);
    // Trimming here lets the Empty tests in Accept and EditMovePath catch fields that hold just
    // blanks.
    return PText<N>(Trim(text));
}

// Options are edited as text: the callers turn the stored number into its caption and the returned
// caption back into a number.
ShortText JobEditor::EditOption(int column, int row, std::string_view current, const OptionTable& table) {
    OptionVar value;
    value.text = current;
    value.column = static_cast<std::uint8_t>(column);
    value.row = static_cast<std::uint8_t>(row);
    options_.EditTextOption(value, table);
    return value.text;
}

std::uint8_t JobEditor::EditYesNo(int column, int row, std::uint8_t flag) {
    return form_.YesNoFlag(EditOption(column, row, form_.YesNoText(flag), options_.YesNoTable()));
}

// Clears the field on the screen only; the action in the job record is not touched.
void JobEditor::BlankActionRow() {
    ui_.windows.WriteAt(JobForm::kValueColumn, 14, std::string(JobForm::kActionWidth, ' '),
                     MakeAttr(ui_.colors.Color(color::ValueFg), 1));
}

void JobEditor::BlankPathRow() {
    const TextWindow& win = form_.FormWindow();
    ui_.windows.WriteAt(1, 15, " Path................[                        ]", MakeAttr(win.textFg, win.textBg));
}

void JobEditor::EditMovePath() {
    JobRecord& job = form_.Job();
    // Only a usable path leaves the field: the messages offer no way out.
    for (;;) {
        ui_.hotKeys.ShowHotKeys(kPlainBar);
        job.SetMovePath(EditTextField(15, job.MovePath()));
        const PText<24> path = job.MovePath();
        const bool hasVolume = path.View().find(':') != std::string_view::npos;
        // A job volume of "*" gives no prefix for the path, so the path must then name its own
        // volume.
        if (!hasVolume && job.Volume() == "*") {
            boxes_.MessageBox("Volume should be specified", 0);
            continue;
        }
        if (path.Empty()) {
            boxes_.MessageBox("Path should be specified", 0);
            continue;
        }
        break;
    }
    PText<24> path = job.MovePath();
    if (path.View().find(':') == std::string_view::npos) path = PText<24>(job.Volume() + path);
    const std::size_t colon = path.View().find(':');
    if (colon + 1 >= path.Length() || path[colon + 1] != '\\') path.Insert(colon + 1, '\\');
    if (path.Last() == '\\') path.SetLength(path.Length() - 1);
    job.SetMovePath(path);
}

void JobEditor::ServeRow(Session& s) {
    // The lists, boxes and help use windows of their own, and the rows and columns below count
    // within the form window, so it has to be selected again each time.
    ui_.windows.SelectWindow(form_.FormWindow());
    JobRecord& job = form_.Job();
    const int column = JobForm::kValueColumn;
    switch (s.row) {
    case 2:
        // The description can be changed until the job has been submitted. A skipped row reads no
        // key, so the previous key carries the cursor past it.
        if (s.accessMonitoring || job.Submitted() != 0) break;
        ShowBar(s, false);
        job.SetDescription(EditTextField(2, job.Description()));
        break;
    case 3:
        ShowBar(s, false);
        job.SetVolume(EditTextField(3, job.Volume()));
        break;
    case 4: {
        ShowBar(s, false);
        PText<24> path = EditTextField(4, job.StartPath());
        // The NLM takes the starting path relative to the volume's root.
        if (path.Empty()) path = "\\";
        else if (path.Length() > 1 && path[0] == '\\') path.Erase(0);
        job.SetStartPath(path);
        break;
    }
    case 5: {
        ShowBar(s, false);
        job.SetLogFile(EditTextField(5, job.LogFile()));
        // After a cancel the name is not checked, so a bad name does not keep the user from
        // leaving the form.
        if (ui_.shared.CancelFlag) break;
        const PText<24> log = job.LogFile();
        if (!log.Empty() && CheckFileName(PathText(log), ExtText("")) == 1) {
            boxes_.MessageBox("Illegal file name.", 1);
            if (ui_.shared.CancelFlag) s.done = true;
            else s.row = 4;
        }
        break;
    }
    case 6:
        ShowBar(s, false);
        job.SetAppendLog(EditYesNo(column, 6, job.AppendLog()));
        break;
    case 8:
        ShowBar(s, true);
        job.SetSendMessage(EditYesNo(column, 8, job.SendMessage()));
        break;
    case 13: {
        if (s.accessMonitoring) break;
        ShowBar(s, false);
        const std::uint8_t op = job.Operation();
        // A stored number outside 1 to 4 is shown as an empty choice, which keeps the table index
        // in range.
        const ShortText chosen = EditOption(column, 13, op >= 1 && op <= 4 ? kOperationTable[op].View() : "",
                                            kOperationTable);
        job.SetOperation(Options::OptionIndex(chosen, kOperationTable));
        break;
    }
    case 14: {
        // An action belongs to the scan of programs alone; for other operations the row is blanked
        // and passed over.
        if (job.Operation() != JobRecord::kScanPrograms) {
            BlankActionRow();
            break;
        }
        ShowBar(s, false);
        const std::uint8_t action = job.Action();
        const ShortText chosen =
            EditOption(column, 14, action >= 1 && action <= 4 ? kActionTable[action].View() : "", kActionTable);
        job.SetAction(Options::OptionIndex(chosen, kActionTable));
        break;
    }
    case 15:
        if (job.Action() != JobRecord::kMoveFile) {
            BlankPathRow();
            break;
        }
        EditMovePath();
        break;
    case 16:
        if (s.accessMonitoring) break;
        ShowBar(s, false);
        job.SetRestoreAccessDate(EditYesNo(column + 6, 16, job.RestoreAccessDate()));
        break;
    case 17:
        ShowBar(s, false);
        job.SetQuickScan(EditYesNo(column + 6, 17, job.QuickScan()));
        break;
    case 18:
        ShowBar(s, false);
        job.SetWarnCompressed(EditYesNo(column + 6, 18, job.WarnCompressed()));
        break;
    case 19:
        ShowBar(s, true);
        // Row 19 is a stop in the cursor's order and not a place on the screen: this field is
        // drawn at row 2, 42 columns to the right. Mode 1 shows table entry 1 and any other value
        // entry 2; the choice is stored as 1 or 0.
        job.SetDirMode(EditOption(column + 42, 2, kIncludeExcludeTable[job.DirMode() == 1 ? 1 : 2],
                                  kIncludeExcludeTable) == kIncludeExcludeTable[1]
                           ? 1
                           : 0);
        break;
    case 21:
        ShowBar(s, true);
        job.SetFileMode(EditOption(column + 42, 11, kIncludeExcludeTable[job.FileMode() == 1 ? 1 : 2],
                                   kIncludeExcludeTable) == kIncludeExcludeTable[1]
                            ? 1
                            : 0);
        break;
    default: break;
    }
}

// The names come back from the recipients screen through the exchange file, one to a line, and are
// copied into the job's recipient slots.
void JobEditor::RecipientsStep(Session& s) {
    recipients_.ChooseRecipients(ui_.windows.ListWindow, form_.ServerName().View());
    JobRecord& job = form_.Job();
    // All slots are emptied first; otherwise a shorter new list would leave old names behind it.
    for (int k = 1; k <= JobRecord::kSlots; ++k) job.SetRecipient(k, "");
    {
        // A missing exchange file means no names, as a failure to write it does.
        IgnoreCodes quiet(ui_.shared, CodeSet().set());
        TextFile file;
        textFiles_.OpenTextFile(file, form_.ExchangeFile(), TextMode::Read);
        // A job has eight recipient slots; further names are not read.
        for (int k = 1; k <= JobRecord::kSlots && TextFiles::TextFileIsOpen(file) && !textFiles_.TextFileAtEnd(file);
             ++k) {
            Text line;
            textFiles_.ReadTextLine(file, line, Text::kCapacity + 1);
            // Leaving before SetRecipient keeps a line whose read failed out of the job.
            if (ui_.shared.IoError != 0) break;
            job.SetRecipient(k, line);
        }
        if (TextFiles::TextFileIsOpen(file)) textFiles_.CloseTextFile(file);
    }
    // An ignored file error must not linger in the shared IoError, which Leave reads after storing
    // the job.
    ui_.shared.IoError = 0;
    form_.ShowJobValues(s.accessMonitoring);
}

// Checks the required fields before anything is asked. A failed check either puts the cursor on
// the empty field or, when its box is cancelled, ends the session with the cancel still set, so
// that Leave stores nothing.
void JobEditor::Accept(Session& s) {
    const JobRecord& job = form_.Job();
    if (job.Description().Empty()) {
        boxes_.MessageBox("No Description defined.", 1);
        if (ui_.shared.CancelFlag) s.done = true;
        else s.row = 2;
        return;
    }
    if (job.Volume().Empty()) {
        boxes_.MessageBox("No Volume name defined.", 1);
        if (ui_.shared.CancelFlag) s.done = true;
        else s.row = 3;
        return;
    }
    s.done = true;
    // The schedule dialog comes up here unless the user has already been through it with F2;
    // access monitoring jobs do without it.
    if (!s.scheduled && !s.accessMonitoring) schedule_.ScheduleJob();
    s.submit = boxes_.AskYesNo("Submit Job?", 1);
    // No keeps the job without sending it.
    if (!s.submit) ui_.shared.CancelFlag = false;
}

void JobEditor::AskOnEsc(Session& s) {
    s.done = true;
    const JobRecord& job = form_.Job();
    // With an empty Description or Volume nothing is asked: Esc's cancel stands.
    if (job.Description().Empty() || job.Volume().Empty()) return;
    // The result is not used here: the answer takes effect through CancelFlag, which Leave tests
    // before it stores the job.
    boxes_.AskYesNo(s.existing ? "Keep Job changes ?" : "Add Job to list ?", 1);
}

void JobEditor::ActOnKey(Session& s) {
    const std::uint8_t key = ui_.shared.LastKey;
    if (!ui_.shared.LastKeyExtended) {
        // Row 22 is followed by row 1, which has no field, so the same key leads on to row 2.
        if (key == key::Tab || key == key::Enter) s.row = s.row == kLastRow ? 1 : s.row + 1;
        else if (key == key::Esc) AskOnEsc(s);
        return;
    }
    switch (key) {
    case key::Down: s.row = s.row == kLastRow ? 1 : s.row + 1; break;
    case key::Up: s.row = s.row == 1 ? kLastRow : s.row - 1; break;
    // The row stays the same, so the next pass of the loop edits the same field again after the
    // help closes.
    case key::F1: help_.ShowHelp(HelpTopic(s.row), kHelpFile, true); break;
    case key::F2:
        if (s.accessMonitoring) break;
        schedule_.ScheduleJob();
        s.scheduled = true;
        break;
    case key::F4:
        // ServeRow has stored the field by now, so a Yes chosen just before F4 already counts.
        if (s.row == 8 && form_.Job().SendMessage() == 1) {
            RecipientsStep(s);
        } else if (s.row == 19) {
            lists_.EditDirectoryList();
            form_.ShowJobValues(s.accessMonitoring);
        } else if (s.row == 21) {
            lists_.EditFileList();
            form_.ShowJobValues(s.accessMonitoring);
        }
        break;
    case key::F10: Accept(s); break;
    default: break;
    }
}

// The order matters: the submit comes before the test of CancelFlag, so that its failure can still
// keep the job out of the list. After that an existing job overwrites the list's current node, and
// a new one is inserted.
void JobEditor::Leave(Session& s) {
    ui_.input.HideCursor();
    ui_.windows.CloseWindow(form_.FormWindow());
    JobRecord& job = form_.Job();
    // A submit that was refused or could not reach the NLM ends with a message box, which
    // leaves the cancel set: the job is then not stored.
    if (s.submit) actions_.SubmitJob(job);
    if (ui_.shared.CancelFlag) return;
    if (s.existing) {
        // Without a current node there is nothing to overwrite, and the changes are dropped.
        if (JobNode* node = jobs_.Cursor()) node->record = job;
        return;
    }
    jobs_.InsertJob(job);
    // InsertJob reports a lack of memory as IoError 8; with any other value the work is done.
    if (ui_.shared.IoError != 8) return;
    // The swapped captions serve this one box. The same swap after it puts them back, unless a
    // cancel leaves the console first.
    boxes_.SwapButtonCaptions(2, 0);
    boxes_.MessageBox("Not enough memory.", 1);
    if (ui_.shared.CancelFlag) {
        ui_.windows.CloseWindow(form_.FormWindow());
        exit_.ExitConsole(true);
    }
    boxes_.SwapButtonCaptions(2, 0);
}

void JobEditor::EditJob(bool existing, bool accessMonitoring) {
    // Without memory for the edit buffer the editor returns before it has drawn anything.
    if (!jobs_.EnsureEditBuffer()) return;
    Session s;
    s.existing = existing;
    s.accessMonitoring = accessMonitoring;
    form_.DrawJobTemplate(accessMonitoring);
    form_.PrepareJobBuffer(existing);
    form_.ShowJobValues(accessMonitoring);
    // A first row without a field passes the cursor on as Enter would.
    ui_.shared.LastKey = key::Enter;
    ui_.shared.LastKeyExtended = false;
    while (!s.done) {
        ServeRow(s);
        // ServeRow can end the session itself, when the box about an illegal log file name is
        // cancelled. The key left over from that box must then not be acted on, since an Esc would
        // bring up the question of AskOnEsc as well.
        if (s.done) break;
        ActOnKey(s);
    }
    Leave(s);
}

}  // namespace qm
