/*
 * Fetches the result of the selected job and shows it in a window that is refreshed until a key is
 * pressed or a cancel is flagged. ShowJobResult makes the first request behind a wait box and
 * opens the window only if it is answered; then WriteRows redraws the rows after each request. The
 * window borrows its look from the job form window through PrepareWindowLike, and the bottom line
 * of the screen is saved before and restored after.
 */
#include "console/jobresultscreen.h"

#include "console/jobactions.h"
#include "files/textutils.h"
#include "wire/nlmpayloads.h"

namespace qm {

void PrepareWindowLike(Windows& windows, const TextWindow& model, int left, int top, int right, int bottom,
                       TextWindow& win) {
    // A window that already has a save area is not initialised again, so repeated calls keep the
    // same one. Colours and corners are set on every call, which lets them follow the model.
    if (!win.saveArea)
        windows.InitWindow(model.textFg, model.textBg, model.frameFg, model.frameBg, model.shadow, model.animate,
                           model.sound, model.frameStyle, win);
    windows.SetWindowColors(model.textFg, model.textBg, model.frameFg, model.frameBg, win);
    windows.SetWindowRect(left, top, right, bottom, win);
}

namespace {

// The texts are all the same length, so a shorter state covers a longer one.
std::string_view ResultCodeText(std::uint16_t code) {
    switch (code) {
    case nlm::JobResult::kFailed: return "Result code   :  Fail.            ";
    case nlm::JobResult::kDoneOk: return "Result code   :  Done OK.         ";
    case nlm::JobResult::kWaitingToStart: return "Result code   :  Waiting to start.";
    case nlm::JobResult::kWorking: return "Result code   :  Working.         ";
    default: return "Result code   :  Unknown.         ";
    }
}

}  // namespace

void JobResultScreen::WriteRows(const JobRecord& job, const nlm::JobResult& result) {
    ui_.windows.SelectWindow(ResultWindow);
    const std::uint8_t valueAttr = MakeAttr(ui_.colors.Color(color::ValueFg), ResultWindow.textBg);
    // Each row is written to the window's right edge, so that a shorter count does not
    // leave digits of the pass before behind it.
    const auto width = static_cast<std::uint8_t>(ResultWindow.right - ResultWindow.left - 2);
    // With corners at columns 5 and 76 the width is 69, so text from column 2 ends at column 70 of
    // the window.
    const auto write = [&](int row, std::string_view text) {
        ui_.windows.WriteAt(2, row, PadText(text, width, true), valueAttr);
    };
    const Text heading = Text("Job ") + job.Description() + " on " + ": " + job.ServerName();
    write(2, heading);
    write(3, Replicate('-', static_cast<std::int16_t>(heading.Length())));
    write(5, ResultCodeText(result.code));
    // Only a run that has data writes them; the rows of an earlier pass stay otherwise.
    const std::uint8_t low = static_cast<std::uint8_t>(result.code & 0xFF);
    // Only the low byte decides: 1 to 3 go on to the date and counts, while 0 or 4 leaves rows 6
    // to 10 untouched.
    if (low < 1 || low > 3) return;
    write(6, Text("Date finished : ") + calendar_.DateText(result.finished));
    write(7, Text("Time finished : ") + TimeText(result.finished));
    write(8, Text("Files scanned : ") + NumberText(result.filesScanned, 0));
    write(9, Text("Viruses found : ") + NumberText(result.virusesFound, 0));
    write(10, Text("Not removed   : ") + NumberText(result.filesLeft, 0));
}

void JobResultScreen::ShowJobResult() {
    if (jobs_.JobCount() == 0) return;
    JobNode* node = jobs_.FindJob(jobs_.SelectedRow);
    // Any value other than 0 counts as submitted here, whereas the list marks only 1.
    if (!node || node->record.Submitted() == 0) return;
    const JobRecord& job = node->record;

    nlm::JobResult result;
    BoxLines lines{};
    lines[0] = ShortText("Please wait...");
    boxes_.ShowTextBox(ui_.windows.QuestionWindow, lines, 1);
    const bool answered = requests_.RequestJobResult(job, result);
    // Closed before the answer is tested, so the wait box is gone on both paths.
    ui_.windows.CloseWindow(ui_.windows.QuestionWindow);
    if (!answered) {
        boxes_.MessageBox(kNoNlmAnswer, 0);
        return;
    }

    PrepareWindowLike(ui_.windows, formWindow_, 5, 5, 76, 17, ResultWindow);
    BottomLine bottom{};
    // Saved only once the window is sure to open, and before the line is overwritten; the early
    // returns above have nothing to restore.
    ui_.hotKeys.SaveBottomLine(bottom);
    const std::uint8_t barAttr = MakeAttr(ui_.colors.Color(color::MainTextFg), ResultWindow.textBg);
    ui_.windows.WriteAt(1, 25, Replicate(' ', 79) + std::string_view("\0", 1), barAttr);
    // The explicit length of 29 keeps the zero byte after the 28 visible characters, which a plain
    // literal would lose.
    ui_.windows.WriteAt(1, 25, std::string_view("Press any key to continue...\0", 29), barAttr);
    ui_.windows.OpenWindow(ResultWindow);
    ui_.windows.SetWindowTitle(" Job Result ", ResultWindow);

    // A cancel left over from an earlier box would end the refresh after one pass.
    ui_.shared.CancelFlag = false;
    // The first pass shows the answer already received, so the job is not asked twice in a row.
    // The loop tests for a key only after drawing and pausing, so the result appears at least
    // once.
    bool first = true;
    do {
        if (!first) requests_.RequestJobResult(job, result);  // a failure reads as "Fail."
        first = false;
        WriteRows(job, result);
        ui_.colors.Pause(1000);
    } while (!ui_.shared.CancelFlag && !ui_.platform.keyboard.KeyWaiting());

    // Takes the key that ended the loop, so that the job list does not act on it as a command.
    ui_.input.GetKey();
    ui_.windows.CloseWindow(ResultWindow);
    ui_.hotKeys.RestoreBottomLine(bottom);
}

}  // namespace qm
