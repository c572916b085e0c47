#pragma once
// The job list screen, the console's main loop: one row per job of the current server
// with its schedule in words and a mark for the jobs active on the NLM, and the keys
// that add, change, submit, deactivate and delete jobs, show results and logs, change
// the server, show help and leave.
#include <functional>

#include "console/joblist.h"
#include "console/joblistfile.h"
#include "console/serverconnection.h"
#include "files/sharedstate.h"
#include "nlmlink/requests.h"
#include "toolkit/boxes.h"
#include "toolkit/calendar.h"
#include "toolkit/colors.h"
#include "toolkit/helpviewer.h"
#include "toolkit/hotkeybar.h"
#include "toolkit/input.h"
#include "toolkit/options.h"
#include "toolkit/screentoolkit.h"
#include "toolkit/windows.h"
#include "wire/jobrecord.h"
#include "wire/ptext.h"

namespace qm {

// The screens that the job list hands over to. Each is empty until the part of the
// console that does the work is wired in by the Console; an empty hook does nothing.
struct JobListHooks {
    std::function<void()> AddJob;                                        // Ins: the job editor, new job
    std::function<void(JobNode& job, bool accessMonitoring)> ModifyJob;  // Enter: the job editor
    std::function<void()> SubmitSelectedJob;                             // F3
    std::function<void()> DeactivateSelectedJob;                         // F6
    std::function<void()> DeleteSelectedJob;                             // Del
    std::function<void()> ShowJobResult;                                 // F5
    // F2 with jobs: writes the list file (its box left open) and drops the list; the
    // list is read back afterwards.
    std::function<void()> RunLogViewer;
};

// The row of a job: description to 29 columns, the schedule in words to 70, the mark.
Text JobRowText(const JobRecord& job, const OptionList& frequencies, const Calendar& calendar);

class JobListScreen {
public:
    static constexpr int kVisibleRows = 13;

    JobListScreen(const ScreenToolkit& toolkit, Boxes& boxes, HelpViewer& help, Calendar& calendar, JobList& jobs,
                  JobListFile& listFile, ServerConnection& connection, Drives& drives, NlmRequests& requests,
                  const OptionList& frequencies, JobListHooks& hooks)
        : shared_(toolkit.shared), colors_(toolkit.colors), windows_(toolkit.windows), input_(toolkit.input),
          hotKeys_(toolkit.hotKeys), boxes_(boxes), help_(help), calendar_(calendar), jobs_(jobs),
          listFile_(listFile), connection_(connection), drives_(drives), requests_(requests),
          frequencies_(frequencies), hooks_(hooks) {}

    // Returns when the user has confirmed "Exit ?" (the list file written or erased).
    void RunJobListScreen();

    // One pass's drawing: the rows from TopRow on and the scroll bar.
    void DrawJobList();

private:
    void RefreshSubmittedFlags();
    void ExtendedKey(std::uint8_t scanCode);
    // True when the user leaves.
    bool PlainKey(std::uint8_t key);
    void ShowLog();

    SharedState& shared_;
    Colors& colors_;
    Windows& windows_;
    Input& input_;
    HotKeyBar& hotKeys_;
    Boxes& boxes_;
    HelpViewer& help_;
    Calendar& calendar_;
    JobList& jobs_;
    JobListFile& listFile_;
    ServerConnection& connection_;
    Drives& drives_;
    NlmRequests& requests_;
    const OptionList& frequencies_;
    JobListHooks& hooks_;
};

}  // namespace qm
