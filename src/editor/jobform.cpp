#include "editor/jobform.h"

#include <algorithm>
#include <array>
#include <string>

#include "files/textutils.h"

namespace qm {
namespace {

// n must not be negative, as the cast would turn it into a huge length; in Field a label may
// therefore not be longer than its width.
std::string Repeat(char c, int n) { return std::string(static_cast<std::size_t>(n), c); }

// A label filled with dots (or blanks) to the bracket, then the bracketed field.
std::string Field(std::string_view label, int labelWidth, int fieldWidth, char fill = '.') {
    // Field("Files", 13, 7) gives the label, 8 dots and 7 blanks in brackets: 22 characters, as
    // wide as a box with 20 inside.
    std::string s(label);
    s += Repeat(fill, labelWidth - static_cast<int>(label.size()));
    return s + "[" + Repeat(' ', fieldWidth) + "]";
}

// Code page 437 single-line box characters.
constexpr char kSide = '\xB3', kLine = '\xC4', kTopLeft = '\xDA', kTopRight = '\xBF', kBottomLeft = '\xC0',
               kBottomRight = '\xD9';

std::string BoxTop(int inner) { return kTopLeft + Repeat(kLine, inner) + kTopRight; }
std::string BoxBottom(int inner) { return kBottomLeft + Repeat(kLine, inner) + kBottomRight; }
std::string BoxSide(int inner) { return kSide + Repeat(' ', inner) + kSide; }

// The left part of a line runs to column 50, the right-hand column from 51 to 72.
std::string Line(std::string left, const std::string& right) {
    // The widest left parts, a text field with 21 + 26 and the recipients box with 1 + 46, take 47
    // columns, so this pads and cuts nothing.
    left.resize(50, ' ');
    return left + right;
}

// One space before a piece of the frame. Appending, rather than " " + piece, keeps GCC 12
// at -O3 from a false -Wrestrict inside std::string's insert.
std::string Indented(const std::string& piece) {
    std::string line(1, ' ');
    line += piece;
    return line;
}

std::array<std::string, 17> TemplateLines(bool accessMonitoring) {
    const std::string side = BoxSide(20);
    std::array<std::string, 17> lines{
        Line(Field(" Description", 21, JobForm::kTextWidth), Field("Directories", 13, JobForm::kModeWidth)),
        Line(Field(" Volume", 21, JobForm::kTextWidth), BoxTop(20)),
        Line(Field(" Starting Path", 21, JobForm::kTextWidth), side),
        Line(Field(" Log File", 21, JobForm::kTextWidth), side),
        Line(Field(" Append Log File", 21, JobForm::kFlagWidth, ' '), side),
        Line("", side),
        Line(Field(" Send Message", 21, JobForm::kFlagWidth), side),
        Line(Indented(BoxTop(44)), BoxBottom(20)),
        Indented(BoxSide(44)),
        Line(Indented(BoxSide(44)), Field("Files", 13, JobForm::kModeWidth)),
        Line(Indented(BoxBottom(44)), BoxTop(20)),
        Line(Field(" Operation", 21, JobForm::kOperationWidth), side),
        Line(Field(" Action", 21, JobForm::kActionWidth), side),
        Line(Field(" Path", 21, JobForm::kTextWidth), side),
        Line(Field(" Restore Last Access Date", 27, JobForm::kFlagWidth), side),
        Line(Field(" Quick Scanning", 27, JobForm::kFlagWidth), side),
        Line(Field(" Warn on Compressed Files", 27, JobForm::kFlagWidth), BoxBottom(20)),
    };
    // The monitoring job never restores access dates: its row is left blank.
    if (accessMonitoring) lines[14] = lines[5];
    return lines;
}

Text Padded(std::string_view s, std::uint8_t width) { return PadText(s, width, true); }

template <std::size_t N>
bool HasText(const PText<N>& t) {
    return !t.Empty();
}

}  // namespace

std::uint8_t JobForm::ValueAttr() const { return MakeAttr(ui_.colors.Color(color::ValueFg), formWindow_.textBg); }

void JobForm::DrawJobTemplate(bool accessMonitoring) {
    ui_.windows.SetWindowRect(3, 4, 77, 24, formWindow_);
    ui_.windows.OpenWindow(formWindow_);
    ui_.windows.SetWindowTitle(" Quillmar Scan Job Information ", formWindow_);
    const std::uint8_t attr = MakeAttr(formWindow_.textFg, formWindow_.textBg);
    const auto lines = TemplateLines(accessMonitoring);
    for (std::size_t i = 0; i < lines.size(); ++i) ui_.windows.WriteAt(1, static_cast<int>(i) + 2, lines[i], attr);
}

void JobForm::PrepareJobBuffer(bool existing) {
    calendar_.ReadNow();
    JobRecord& job = Job();

    // The exchange file is a courtesy to the recipients screen: a failure to write it
    // is not reported, the recipients step then finds no names.
    IgnoreCodes quiet(ui_.shared, CodeSet().set());
    TextFile exchange;
    textFiles_.OpenTextFile(exchange, exchangeFile_, TextMode::Rewrite);

    if (existing) {
        JobNode* node = jobs_.Cursor();
        if (node) job = node->record;
        lists_.DirectoryCount = 0;
        lists_.FileMaskCount = 0;
        for (int k = 1; k <= JobRecord::kSlots; ++k) {
            if (HasText(job.Directory(k))) ++lists_.DirectoryCount;
            if (HasText(job.FileMask(k))) ++lists_.FileMaskCount;
        }
        for (int k = 1; k <= JobRecord::kSlots; ++k)
            if (HasText(job.Recipient(k))) textFiles_.WriteTextLine(exchange, job.Recipient(k));
        if (TextFiles::TextFileIsOpen(exchange)) textFiles_.CloseTextFile(exchange);
        return;
    }
    if (TextFiles::TextFileIsOpen(exchange)) textFiles_.CloseTextFile(exchange);

    job = JobRecord{};
    job.SetServerName(serverName_);
    // The attach path is "SYS:": its volume, and the rest of it as the starting path.
    const std::string_view attach = attachPath_.View();
    const std::size_t colon = attach.find(':');
    const std::string_view volume = colon == std::string_view::npos ? std::string_view("SYS:") : attach.substr(0, colon + 1);
    const std::string_view rest = colon == std::string_view::npos ? std::string_view() : attach.substr(colon + 1);
    job.SetVolume(volume);
    job.SetStartPath(std::string(rest) + "\\");
    Text log("QM");
    log.Append(ZeroPadNumber(jobs_.JobCount(), 6)).Append(".LOG");
    job.SetLogFile(log);
    job.SetExtraFlag(1);
    job.SetAppendLog(0);
    job.SetSendMessage(0);
    job.SetOperation(JobRecord::kScanPrograms);
    job.SetAction(JobRecord::kRemoveVirus);
    job.SetRestoreAccessDate(1);
    job.SetQuickScan(1);
    job.SetWarnCompressed(1);
    job.SetDirMode(1);
    job.SetDirectory(1, "*.*");
    job.SetFileMode(1);
    job.SetFileMask(1, "*.COM");
    job.SetFileMask(2, "*.EXE");
    job.SetFileMask(3, "*.OV?");
    job.SetFileMask(4, "*.SYS");
    job.SetFrequency(JobRecord::kOnce);
    SetJobSchedule(job, calendar_.Now);
    lists_.DirectoryCount = 1;
    lists_.FileMaskCount = 4;
}

// Each value is written padded to its field's width: a value stored shorter than it was
// typed (a starting path without its leading backslash) leaves nothing of the typed
// text behind. A text longer than its field (German "Nein") is written whole.
void JobForm::ShowJobValues(bool accessMonitoring) {
    ui_.windows.SelectWindow(formWindow_);
    const JobRecord& job = Job();
    const std::uint8_t attr = ValueAttr();
    auto put = [&](int column, int row, std::string_view text, int width) {
        const auto padded = std::max(text.size(), static_cast<std::size_t>(width));
        ui_.windows.WriteAt(column, row, Padded(text, static_cast<std::uint8_t>(padded)), attr);
    };

    put(kValueColumn, 2, job.Description(), kTextWidth);
    put(kValueColumn, 3, job.Volume(), kTextWidth);
    put(kValueColumn, 4, job.StartPath(), kTextWidth);
    put(kValueColumn, 5, job.LogFile(), kTextWidth);
    put(kValueColumn, 6, YesNoText(job.AppendLog()), kFlagWidth);
    put(kValueColumn, 8, YesNoText(job.SendMessage()), kFlagWidth);
    put(4, 10, job.Recipient(1), 33);
    put(4, 11, job.Recipient(2), 33);

    auto tableText = [](const OptionTable& table, std::uint8_t value) {
        return value >= 1 && value <= 4 ? table[value].View() : std::string_view();
    };
    put(kValueColumn, 13, tableText(kOperationTable, job.Operation()), kOperationWidth);
    if (job.Operation() == JobRecord::kScanPrograms)
        put(kValueColumn, 14, tableText(kActionTable, job.Action()), kActionWidth);
    if (job.Action() == JobRecord::kMoveFile) put(kValueColumn, 15, job.MovePath(), kTextWidth);

    const int flagColumn = kValueColumn + 6;
    if (!accessMonitoring) put(flagColumn, 16, YesNoText(job.RestoreAccessDate()), kFlagWidth);
    put(flagColumn, 17, YesNoText(job.QuickScan()), kFlagWidth);
    put(flagColumn, 18, YesNoText(job.WarnCompressed()), kFlagWidth);

    const int listColumn = kValueColumn + 42;
    put(listColumn, 2, kIncludeExcludeTable[job.DirMode() == 1 ? 1 : 2], kModeWidth);
    for (int k = 1; k <= 5; ++k) put(53, 3 + k, ShortenPath(job.Directory(k), 18), 18);
    put(listColumn, 11, kIncludeExcludeTable[job.FileMode() == 1 ? 1 : 2], kModeWidth);
    for (int k = 1; k <= 5; ++k) put(53, 12 + k, ShortenPath(job.FileMask(k), 18), 18);
}

}  // namespace qm
