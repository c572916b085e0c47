#pragma once
// The job list screen, the console's main loop: one row per job of the current server
// with its schedule in words and a mark for the jobs active on the NLM, and the keys
// that add, change, submit, deactivate and delete jobs, show results and logs, change
// the server, show help and leave.
#include "console/jobactions.h"
#include "console/jobediting.h"
#include "console/joblist.h"
#include "console/joblistfile.h"
#include "console/jobresultscreen.h"
#include "console/logviewer.h"
#include "console/serverconnection.h"
#include "nlmlink/requests.h"
#include "toolkit/boxes.h"
#include "toolkit/calendar.h"
#include "toolkit/helpviewer.h"
#include "toolkit/options.h"
#include "toolkit/screentoolkit.h"
#include "toolkit/windows.h"
#include "wire/jobrecord.h"
#include "wire/ptext.h"

namespace qm {

// The row of a job: description to 29 columns, the schedule in words to 70, the mark.
Text JobRowText(const JobRecord& job, const OptionList& frequencies, const Calendar& calendar);

class JobListScreen {
public:
    static constexpr int kVisibleRows = 13;

    JobListScreen(const ScreenToolkit& ui, Boxes& boxes, HelpViewer& help, Calendar& calendar, JobList& jobs,
                  JobListFile& listFile, ServerConnection& connection, Drives& drives, NlmRequests& requests,
                  const OptionList& frequencies, JobActions& actions, JobResultScreen& results, LogViewer& logViewer,
                  JobEditing& editor)
        : ui_(ui), boxes_(boxes), help_(help), calendar_(calendar), jobs_(jobs),
          listFile_(listFile), connection_(connection), drives_(drives), requests_(requests),
          frequencies_(frequencies), actions_(actions), results_(results), logViewer_(logViewer), editor_(editor) {}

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

    const ScreenToolkit& ui_;
    Boxes& boxes_;
    HelpViewer& help_;
    Calendar& calendar_;
    JobList& jobs_;
    JobListFile& listFile_;
    ServerConnection& connection_;
    Drives& drives_;
    NlmRequests& requests_;
    const OptionList& frequencies_;
    // What the keys hand over to: F3, F6 and Del; F5; F2; Ins and Enter.
    JobActions& actions_;
    JobResultScreen& results_;
    LogViewer& logViewer_;
    JobEditing& editor_;
};

}  // namespace qm
