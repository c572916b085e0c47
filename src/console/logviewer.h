#pragma once
// The log viewer (F2): the selected job's log read straight from the server volume,
// paged through in a window of 16 lines, printed on PRN, and deleted through the NLM.
// The job list goes to its file first and is dropped for the viewer's memory; the job
// list screen reads it back afterwards.
#include <cstdint>
#include <functional>
#include <memory>

#include "console/joblist.h"
#include "console/logreader.h"
#include "files/errorreporter.h"
#include "files/iofile.h"
#include "files/sharedstate.h"
#include "nlmlink/requests.h"
#include "platform/platform.h"
#include "toolkit/boxes.h"
#include "toolkit/colors.h"
#include "toolkit/hotkeybar.h"
#include "toolkit/input.h"
#include "toolkit/textfiles.h"
#include "toolkit/windows.h"
#include "wire/jobrecord.h"
#include "wire/ptext.h"

namespace qm {

// The full name of a job's log: server, volume and starting path (SYS: for all volumes,
// SYS:\QM for the file access monitoring job), a backslash, the log file.
Text LogPath(const JobRecord& job);

class LogViewer {
public:
    // What the viewer does with the job list file around it: save it leaving its
    // "Please wait..." box open, or erase it when the list is empty.
    struct ListFileSteps {
        std::function<void()> SaveKeepingBox;
        std::function<void()> Erase;
    };

    LogViewer(Platform& platform, SharedState& shared, Windows& windows, Input& input,
              HotKeyBar& hotKeys, Boxes& boxes, ErrorReporter& reporter, FileAccess& files, TextFiles& textFiles,
              LogFileReader& logReader, JobList& jobs, NlmRequests& requests, const TextWindow& formWindow,
              ListFileSteps listFile)
        : platform_(platform), shared_(shared), windows_(windows), input_(input),
          hotKeys_(hotKeys), boxes_(boxes), reporter_(reporter), files_(files), textFiles_(textFiles),
          logReader_(logReader), jobs_(jobs), requests_(requests), formWindow_(formWindow),
          listFile_(std::move(listFile)) {}

    // F2 with jobs. Afterwards the job list is empty until its file is loaded again.
    void ViewJobLog();
    // Prints lines 1..count on PRN, a form feed after lines 59, 119, 179 ...
    void PrintLog(std::uint32_t count);

    static constexpr int kRows = 16;
    static constexpr int kPageStep = 15;

    // The display state, 1-based line numbers.
    std::int32_t TopLine = 1;
    std::int32_t BottomLine = kRows;
    std::int32_t LineCount = 0;
    bool Deleted = false;
    TextWindow ViewerWindow;

private:
    void Browse();
    void Page();
    void ShowBar();
    void ShowLine(int row, std::string_view line);
    void DeleteLog();
    void ShowPleaseWait();
    // PRN through the printer seam; each failure shown for "PRN", retried on Retry.
    bool OpenPrinter();
    bool PrintLine(std::string_view line);

    Platform& platform_;
    SharedState& shared_;
    Windows& windows_;
    Input& input_;
    HotKeyBar& hotKeys_;
    Boxes& boxes_;
    ErrorReporter& reporter_;
    FileAccess& files_;
    TextFiles& textFiles_;
    LogFileReader& logReader_;
    JobList& jobs_;
    NlmRequests& requests_;
    const TextWindow& formWindow_;
    ListFileSteps listFile_;

    JobRecord job_;
    Text logPath_;
    std::unique_ptr<LogReader> reader_;
    // Paging mode: the log as a plain text file, when no reader could be made.
    TextFile pagedFile_;
};

}  // namespace qm
