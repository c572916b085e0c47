#include "console/joblistfile.h"

#include <array>

namespace qm {
namespace {

constexpr std::int16_t kNoMemory = 8;
constexpr std::string_view kPleaseWait = "Please wait...";
constexpr std::string_view kCrcError = "CRC error in config file.";
constexpr std::string_view kNotEnoughMemory = "Not enough memory.";
// Caption slots: "Continue" is swapped into the first button; the last is "Quit".
constexpr int kFirstSlot = 0;
constexpr int kContinueSlot = 2;
constexpr auto kRecordSize = static_cast<std::int32_t>(JobRecord::kSize);

std::uint8_t SumOf(const std::uint8_t* bytes, std::size_t count, std::uint8_t sum) {
    for (std::size_t i = 0; i < count; ++i) sum = static_cast<std::uint8_t>(sum + bytes[i]);
    return sum;
}

}  // namespace

FileNameText ListFileName(std::string_view serverName) {
    FileNameText name(serverName.substr(0, 8));
    name += ".QMN";
    return name;
}

JobListFile::JobListFile(const ScreenToolkit& ui, JobList& list, FileAccess& files, DosPaths& paths, Boxes& boxes,
                         Random& random, const bool& accessMonitoringSupported, ExitPath& exit)
    : ui_(ui),
      list_(list),
      files_(files),
      paths_(paths),
      boxes_(boxes),
      random_(random),
      accessMonitoringSupported_(accessMonitoringSupported),
      exit_(exit) {}

PathText JobListFile::ListFilePath(std::string_view serverName) {
    return ProgramDirFile(paths_, PathText(ListFileName(serverName)));
}

void JobListFile::ShowPleaseWait() {
    BoxLines lines{};
    lines[0] = ShortText(kPleaseWait);
    boxes_.ShowTextBox(ui_.windows.QuestionWindow, lines, 1);
    pleaseWaitOpen_ = true;
}

void JobListFile::ClosePleaseWait() {
    if (!pleaseWaitOpen_) return;
    ui_.windows.CloseWindow(ui_.windows.QuestionWindow);
    pleaseWaitOpen_ = false;
}

void JobListFile::ContinueOrQuit(std::string_view text) {
    boxes_.SwapButtonCaptions(kFirstSlot, kContinueSlot);
    boxes_.MessageBox(text, 1);
    boxes_.SwapButtonCaptions(kFirstSlot, kContinueSlot);
    // The last button and Esc both set CancelFlag.
    if (ui_.shared.CancelFlag) exit_.ExitConsole(true);
}

bool JobListFile::SumIsZero(DataFile& f) {
    std::array<std::uint8_t, kSumBlock> block{};
    std::uint8_t sum = 0;
    do {
        files_.ReadBlock(f, block.data(), kSumBlock);
        sum = SumOf(block.data(), files_.BytesRead, sum);
    } while (files_.BytesRead == kSumBlock && ui_.shared.IoError == 0 && !ui_.shared.CancelFlag);
    // A read the user gave up on checked nothing: the rest of the file must not pass unchecked.
    return ui_.shared.IoError == 0 && !ui_.shared.CancelFlag && sum == 0;
}

bool JobListFile::FileKept(std::string_view serverName) {
    return !keptFile_.Empty() && keptFile_ == ListFilePath(serverName);
}

void JobListFile::LoadJobListFile(std::string_view serverName) {
    list_.EnsureEditBuffer();
    list_.SelectedRow = 1;
    list_.TopRow = 1;
    ShowPleaseWait();
    const PathText path = ListFilePath(serverName);
    // Until the file has been read whole, the list in memory is not the file's.
    keptFile_ = path;
    if (!list_.NewJobList()) {
        ClosePleaseWait();
        ContinueOrQuit(kNotEnoughMemory);
        ui_.shared.IoError = kNoMemory;
        return;
    }
    JobRecord* buffer = list_.EditBuffer();
    if (!buffer) {
        // Without the edit buffer no record can be read: the list stays empty.
        ClosePleaseWait();
        ContinueOrQuit(kNotEnoughMemory);
        ui_.shared.IoError = kNoMemory;
        return;
    }
    if (!files_.FileExists(path, Codes({DosError::FileNotFound, DosError::PathNotFound}))) {
        const bool missing = ui_.shared.IoError == DosError::FileNotFound || ui_.shared.IoError == DosError::PathNotFound;
        if (missing) keptFile_ = PathText();
        if (accessMonitoringSupported_) list_.MakeAccessMonitoringJob(serverName);
        ClosePleaseWait();
        return;
    }

    DataFile f;
    files_.OpenFile(f, path, OpenMode::ReadOnly);
    if (ui_.shared.IoError != 0) {
        ClosePleaseWait();
        return;
    }
    if (!SumIsZero(f)) {
        // A read that failed checked nothing; a sum that is not 0 rejects the file.
        if (ui_.shared.IoError == 0 && !ui_.shared.CancelFlag) keptFile_ = PathText();
        ClosePleaseWait();
        files_.CloseFile(f);
        ContinueOrQuit(kCrcError);
        return;
    }
    files_.RewindFile(f);
    if (ui_.shared.CancelFlag) {
        ClosePleaseWait();
        files_.CloseFile(f);
        return;
    }
    for (;;) {
        files_.ReadBlock(f, buffer->bytes.data(), kRecordSize);
        const bool readOk = ui_.shared.IoError == 0 && !ui_.shared.CancelFlag;
        if (readOk && files_.BytesRead == JobRecord::kSize) {
            list_.InsertJob(*buffer);
            if (ui_.shared.IoError == kNoMemory) {
                // The records read so far stay in the list.
                ClosePleaseWait();
                files_.CloseFile(f);
                ContinueOrQuit(kNotEnoughMemory);
                ui_.shared.IoError = kNoMemory;
                return;
            }
            continue;
        }
        if (readOk && files_.BytesRead == kTrailerSize) {
            keptFile_ = PathText();
            files_.CloseFile(f);
            ClosePleaseWait();
            return;
        }
        // A read error or a length that is not 1053 x N + 2: what was read is dropped.
        // Only the wrong length rejects the file.
        if (readOk) keptFile_ = PathText();
        ClosePleaseWait();
        files_.CloseFile(f);
        ContinueOrQuit(kCrcError);
        list_.DiscardJobList();
        return;
    }
}

void JobListFile::SaveJobListFile(std::string_view serverName, bool closeBox) {
    ShowPleaseWait();
    DataFile f;
    if (!FileKept(serverName)) files_.RewriteWholeFile(f, ListFilePath(serverName));
    if (FileAccess::FileIsOpen(f) && ui_.shared.IoError == 0) {
        std::uint8_t sum = 0;
        // Only the counted nodes: the head of an empty list holds no job.
        JobNode* node = list_.JobCount() > 0 ? list_.Head() : nullptr;
        for (int n = 0; node && n < list_.JobCount() && ui_.shared.IoError == 0 && !ui_.shared.CancelFlag;
             ++n, node = node->next.get()) {
            sum = SumOf(node->record.bytes.data(), JobRecord::kSize, sum);
            files_.WriteBlock(f, node->record.bytes.data(), kRecordSize);
        }
        if (ui_.shared.IoError == 0 && !ui_.shared.CancelFlag) {
            // The random byte makes the check byte differ between saves of the same list.
            const auto r = static_cast<std::uint8_t>(random_.Next(255));
            files_.WriteBlock(f, &r, 1);
            sum = static_cast<std::uint8_t>(sum + r);
            if (ui_.shared.IoError == 0 && !ui_.shared.CancelFlag) {
                const auto check = static_cast<std::uint8_t>(256 - sum);
                files_.WriteBlock(f, &check, 1);
            }
        }
        files_.CloseFile(f);
    }
    if (closeBox)
        ClosePleaseWait();
    else
        pleaseWaitOpen_ = false;  // the caller closes it (the log viewer, after reading the log)
}

void JobListFile::EraseJobListFile(std::string_view serverName) {
    if (FileKept(serverName)) return;
    const PathText path = ListFilePath(serverName);
    if (files_.FileExists(path, Codes({DosError::FileNotFound, DosError::PathNotFound}))) files_.EraseFile(path);
}

}  // namespace qm
