#include "console/logviewer.h"

#include "console/jobactions.h"
#include "console/jobresultscreen.h"
#include "files/textutils.h"
#include "platform/keycodes.h"

namespace qm {
namespace {

// The literals are split because a hex escape takes every hex digit that follows: "\x01" joined to
// "9" or to the E of "Esc" would become a different character.
constexpr std::string_view kBarBeforeDeletion{"\x01" "Esc\x02" "Exit \x01" "Del\x02" "Del \x01" "9\x02" "Print "};
constexpr std::string_view kBarAfterDeletion{"\x01" "Esc\x02" "Exit \x01" "9\x02" "Print "};
constexpr std::string_view kTruncatedNote{"\x02  Only the first 65535 lines are shown"};

}  // namespace

// For an access monitoring job with volume "*", server FS1 and log file SCAN.LOG this gives
// FS1\SYS:\QM\SCAN.LOG. A start path that already ends in a backslash gets no second one.
Text LogPath(const JobRecord& job) {
    Text path = Text(job.ServerName()) + "\\";
    if (job.Volume() != "*") {
        path += job.Volume();
        path += job.StartPath();
    } else if (!job.IsAccessMonitoringJob()) {
        path += "SYS:";
        path += job.StartPath();
    } else {
        path += "SYS:\\QM";
    }
    if (path.Last() != '\\') path += '\\';
    path += job.LogFile();
    return path;
}

void LogViewer::ShowPleaseWait() {
    BoxLines lines{};
    lines[0] = ShortText("Please wait...");
    boxes_.ShowTextBox(ui_.windows.QuestionWindow, lines, 1);
}

void LogViewer::ShowBar() {
    Text bar = Deleted ? kBarAfterDeletion : kBarBeforeDeletion;
    if (reader_ && reader_->Truncated()) bar += kTruncatedNote;
    ui_.hotKeys.ShowHotKeys(bar);
}

void LogViewer::ShowLine(int row, std::string_view line) {
    ui_.windows.WriteAt(1, row, PadText(line, 78, true), MakeAttr(ViewerWindow.textFg, ViewerWindow.textBg));
}

void LogViewer::ViewJobLog() {
    const bool boxOpen = jobs_.JobCount() >= 1;
    // Saving leaves its "Please wait..." box open for the reading of the log.
    if (boxOpen) {
        listFile_.SaveJobListFile(serverName_, false);
    } else {
        listFile_.EraseJobListFile(serverName_);
    }
    auto closeBox = [&] {
        if (boxOpen) ui_.windows.CloseWindow(ui_.windows.QuestionWindow);
    };
    JobNode* node = jobs_.FindJob(jobs_.SelectedRow);
    if (!node) {
        closeBox();
        return;
    }
    job_ = node->record;
    logPath_ = LogPath(job_);
    jobs_.DiscardJobList();

    // A path longer than the file services take would name another file when cut; DOS
    // answers such a path with "Path not found".
    if (logPath_.Length() > PathText::kCapacity) {
        ui_.shared.IoError = DosError::PathNotFound;
        reporter_.ReportIoError(logPath_);
        closeBox();
        return;
    }
    if (!files_.FileExists(PathText(logPath_), CodeSet())) {
        closeBox();
        return;
    }
    TopLine = 1;
    BottomLine = kRows;
    Deleted = false;
    boxes_.SwapButtonCaptions(2, 9);
    const bool browsing = logReader_.OpenLogReader(reader_, logPath_);
    boxes_.SwapButtonCaptions(2, 9);
    if (browsing && reader_->LineCount() == 0) {
        LogFileReader::CloseLogReader(reader_);
        closeBox();
        return;
    }
    closeBox();
    PrepareWindowLike(ui_.windows, formWindow_, 1, 5, 80, 22, ViewerWindow);
    ui_.windows.OpenWindow(ViewerWindow);
    ui_.windows.SelectWindow(ViewerWindow);
    ui_.input.HideCursor();
    ui_.windows.SetWindowTitle(Text(" ") + job_.LogFile() + " ", ViewerWindow);
    ShowBar();

    if (browsing) {
        LineCount = reader_->LineCount();
        Browse();
    } else {
        Page();
    }
    LogFileReader::CloseLogReader(reader_);
    ui_.windows.CloseWindow(ViewerWindow);
}

void LogViewer::Browse() {
    for (;;) {
        ui_.windows.SelectWindow(ViewerWindow);
        for (int row = 0; row < kRows; ++row)
            ShowLine(row + 1, reader_->GetLine(static_cast<std::uint32_t>(TopLine + row)));
        ui_.windows.DrawScrollBar(kRows, LineCount, TopLine, ViewerWindow);
        ui_.input.HideCursor();
        ui_.input.GetKey();
        if (!ui_.shared.LastKeyExtended) {
            if (ui_.shared.LastKey == key::Esc) return;
            continue;
        }
        switch (ui_.shared.LastKey) {
        case key::Home:
            TopLine = 1;
            BottomLine = kRows;
            break;
        case key::Up:
            if (--TopLine < 1) {
                TopLine = 1;
                ++BottomLine;
            }
            --BottomLine;
            break;
        case key::PgUp:
            TopLine -= kPageStep;
            if (TopLine < 1) {
                TopLine = 1;
                BottomLine = 2 * kPageStep + 1;
            }
            BottomLine -= kPageStep;
            break;
        case key::Down:
            if (++BottomLine > LineCount) {
                BottomLine = LineCount;
                --TopLine;
            }
            ++TopLine;
            break;
        case key::PgDn:
            BottomLine += kPageStep;
            if (BottomLine > LineCount) {
                BottomLine = LineCount;
                TopLine = LineCount - 2 * kPageStep;
            }
            TopLine += kPageStep;
            break;
        case key::End:
            BottomLine = LineCount;
            TopLine = LineCount - kPageStep;
            break;
        case key::F9: PrintLog(static_cast<std::uint32_t>(LineCount)); break;
        case key::Del: DeleteLog(); break;
        default: break;
        }
        // A log shorter than a page stays on its first line.
        if (TopLine < 1) TopLine = 1;
    }
}

void LogViewer::Page() {
    std::uint32_t count = 0;
    textFiles_.OpenTextFile(pagedFile_, PathText(logPath_), TextMode::Read);
    Text line;
    while (TextFiles::TextFileIsOpen(pagedFile_) && !textFiles_.TextFileAtEnd(pagedFile_) && ui_.shared.IoError == 0) {
        textFiles_.ReadTextLine(pagedFile_, line);
        ++count;
    }
    textFiles_.CloseTextFile(pagedFile_);
    textFiles_.OpenTextFile(pagedFile_, PathText(logPath_), TextMode::Read);
    LineCount = static_cast<std::int32_t>(std::min<std::uint32_t>(count, 0x7FFFFFFF));
    for (;;) {
        ui_.windows.SelectWindow(ViewerWindow);
        if (!textFiles_.TextFileAtEnd(pagedFile_)) {
            for (int row = 1; row <= kRows; ++row) {
                line.Clear();
                if (!textFiles_.TextFileAtEnd(pagedFile_)) textFiles_.ReadTextLine(pagedFile_, line);
                ShowLine(row, line);
            }
        }
        ui_.windows.DrawScrollBar(kRows, LineCount, TopLine, ViewerWindow);
        ui_.input.HideCursor();
        ui_.input.GetKey();
        if (ui_.shared.LastKeyExtended && ui_.shared.LastKey == key::Del) {
            DeleteLog();
        } else if (ui_.shared.LastKeyExtended && ui_.shared.LastKey == key::F9) {
            textFiles_.CloseTextFile(pagedFile_);
            textFiles_.OpenTextFile(pagedFile_, PathText(logPath_), TextMode::Read);
            PrintLog(count);
        } else if (!ui_.shared.LastKeyExtended && ui_.shared.LastKey == key::Esc) {
            break;
        }
        TopLine += kRows;
    }
    textFiles_.CloseTextFile(pagedFile_);
}

void LogViewer::DeleteLog() {
    if (Deleted) return;
    if (!boxes_.AskYesNo(Text("Delete ") + job_.LogFile(), 1)) return;
    ShowPleaseWait();
    const bool done = requests_.DeleteLogRequest(job_);
    ui_.windows.CloseWindow(ui_.windows.QuestionWindow);
    if (!done) {
        boxes_.MessageBox(kNoNlmAnswer, 0);
        return;
    }
    Deleted = true;
    ShowBar();
}

bool LogViewer::OpenPrinter() {
    for (;;) {
        ui_.shared.CancelFlag = false;
        ui_.shared.IoError = static_cast<std::int16_t>(ui_.platform.printer.Open());
        if (ui_.shared.IoError == 0) return true;
        reporter_.ReportIoError(Text("PRN"));
        if (ui_.shared.CancelFlag) return false;
    }
}

bool LogViewer::PrintLine(std::string_view line) {
    Text bytes = line;
    std::string out(bytes.View());
    out += "\r\n";
    for (;;) {
        ui_.shared.CancelFlag = false;
        ui_.shared.IoError = static_cast<std::int16_t>(ui_.platform.printer.Write(out));
        if (ui_.shared.IoError == 0) return true;
        reporter_.ReportIoError(Text("PRN"));
        if (ui_.shared.CancelFlag) return false;
    }
}

void LogViewer::PrintLog(std::uint32_t count) {
    qm::BottomLine saved{};
    ui_.hotKeys.SaveBottomLine(saved);
    ui_.hotKeys.ShowHotKeys("Printing --> PRN");
    // The printer's error boxes offer Retry and Skip.
    boxes_.SwapButtonCaptions(3, 9);
    auto restore = [&] {
        boxes_.SwapButtonCaptions(3, 9);
        ui_.hotKeys.RestoreBottomLine(saved);
    };
    boxes_.WaitPrinterReady();
    if (ui_.shared.CancelFlag || !OpenPrinter()) {
        restore();
        return;
    }
    Text line;
    for (std::uint32_t n = 1; n <= count; ++n) {
        if (reader_) {
            line = reader_->GetLine(n);
        } else {
            line.Clear();
            textFiles_.ReadTextLine(pagedFile_, line);
        }
        if (!PrintLine(line)) break;
        // The first page gets 59 lines, every further page 60.
        if ((n + 1) % 60 == 0 && !PrintLine("\f")) break;
    }
    ui_.platform.printer.Close();
    restore();
}

}  // namespace qm
