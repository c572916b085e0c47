#pragma once
// The log viewer (F2): the selected job's log read straight from the server volume,
// paged through in a window of 16 lines, printed on PRN, and deleted through the NLM.
// The job list goes to its file first and is dropped for the viewer's memory; the job
// list screen reads it back afterwards.
#include <cstdint>
#include <memory>

#include "console/joblist.h"
#include "console/joblistfile.h"
#include "console/logreader.h"
#include "files/errorreporter.h"
#include "files/iofile.h"
#include "nlmlink/requests.h"
#include "toolkit/boxes.h"
#include "toolkit/screentoolkit.h"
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
    // listFile and serverName: the job list file of the current server, which the viewer
    // writes before it drops the list (or erases, when the list is empty).
    LogViewer(const ScreenToolkit& ui, Boxes& boxes, ErrorReporter& reporter, FileAccess& files, TextFiles& textFiles,
              LogFileReader& logReader, JobList& jobs, NlmRequests& requests, JobListFile& listFile,
              const Text& serverName, const TextWindow& formWindow)
        : ui_(ui), boxes_(boxes), reporter_(reporter), files_(files), textFiles_(textFiles), logReader_(logReader),
          jobs_(jobs), requests_(requests), listFile_(listFile), serverName_(serverName), formWindow_(formWindow) {}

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

    const ScreenToolkit& ui_;
    Boxes& boxes_;
    ErrorReporter& reporter_;
    FileAccess& files_;
    TextFiles& textFiles_;
    LogFileReader& logReader_;
    JobList& jobs_;
    NlmRequests& requests_;
    JobListFile& listFile_;
    const Text& serverName_;
    const TextWindow& formWindow_;

    JobRecord job_;
    Text logPath_;
    std::unique_ptr<LogReader> reader_;
    // Paging mode: the log as a plain text file, when no reader could be made.
    TextFile pagedFile_;
};

}  // namespace qm
