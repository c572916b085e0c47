#pragma once
// The job scheduling dialog: the frequency of a job and the parts of its moment that the
// frequency uses, edited straight into the job edit buffer.
#include <cstdint>

#include "console/joblist.h"
#include "files/sharedstate.h"
#include "toolkit/calendar.h"
#include "toolkit/colors.h"
#include "toolkit/helpviewer.h"
#include "toolkit/hotkeybar.h"
#include "toolkit/input.h"
#include "toolkit/lineinput.h"
#include "toolkit/options.h"
#include "toolkit/windows.h"
#include "wire/datetime.h"
#include "wire/jobrecord.h"

namespace qm {

class ScheduleDialog {
public:
    // frequencies: Once .. Now; weekdays: the English names, Sunday first.
    ScheduleDialog(SharedState& shared, Colors& colors, Windows& windows, Input& input, HotKeyBar& hotKeys,
                   LineInput& lineInput, Options& options, HelpViewer& help, Calendar& calendar, JobList& jobs,
                   const OptionList& frequencies, const OptionList& weekdays, TextWindow& scheduleWindow)
        : shared_(shared), colors_(colors), windows_(windows), input_(input), hotKeys_(hotKeys),
          lineInput_(lineInput), options_(options), help_(help), calendar_(calendar), jobs_(jobs),
          frequencies_(frequencies), weekdays_(weekdays), window_(scheduleWindow) {}

    void ScheduleJob();
    // With openWindow the window is opened first; without, the fields are drawn again so
    // that a changed frequency shows or hides them at once.
    void DrawSchedule(bool openWindow);

private:
    // The row applies to the job's frequency (rows 3 to 8; row 2 always applies).
    bool RowApplies(int row, std::uint8_t frequency) const;
    void EditRow(int row);
    DateTime ReadSchedule() const;
    void WriteSchedule(const DateTime& dt);

    SharedState& shared_;
    Colors& colors_;
    Windows& windows_;
    Input& input_;
    HotKeyBar& hotKeys_;
    LineInput& lineInput_;
    Options& options_;
    HelpViewer& help_;
    Calendar& calendar_;
    JobList& jobs_;
    const OptionList& frequencies_;
    const OptionList& weekdays_;
    TextWindow& window_;
};

}  // namespace qm
