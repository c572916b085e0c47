#pragma once
// The job result window (F5): what the NLM reports about the selected job's last run,
// asked again once a second until the user presses a key.
#include "console/joblist.h"
#include "nlmlink/requests.h"
#include "toolkit/boxes.h"
#include "toolkit/calendar.h"
#include "toolkit/screentoolkit.h"
#include "toolkit/windows.h"
#include "wire/nlmpayloads.h"

namespace qm {

// Copies a window's colours and manners (not its place or its save area) into win,
// which gets a save area of its own: the result window and the log viewer are the job
// form window with its corners moved.
void PrepareWindowLike(Windows& windows, const TextWindow& model, int left, int top, int right, int bottom,
                       TextWindow& win);

class JobResultScreen {
public:
    // formWindow: the job form window, whose colours the result window takes.
    JobResultScreen(const ScreenToolkit& ui, Boxes& boxes, Calendar& calendar, JobList& jobs, NlmRequests& requests,
              const TextWindow& formWindow)
        : ui_(ui), boxes_(boxes), calendar_(calendar), jobs_(jobs),
          requests_(requests), formWindow_(formWindow) {}

    // Does nothing for a job that is not submitted. Only the first request is checked;
    // a later one that fails shows "Fail." and leaves the rows of the last good pass.
    void ShowJobResult();

    TextWindow ResultWindow;

private:
    void WriteRows(const JobRecord& job, const nlm::JobResult& result);

    const ScreenToolkit& ui_;
    Boxes& boxes_;
    Calendar& calendar_;
    JobList& jobs_;
    NlmRequests& requests_;
    const TextWindow& formWindow_;
};

}  // namespace qm
