#pragma once
// The job scheduling dialog: the frequency of a job and the parts of its moment that the
// frequency uses, edited straight into the job edit buffer.
#include <cstdint>

#include "console/joblist.h"
#include "toolkit/calendar.h"
#include "toolkit/helpviewer.h"
#include "toolkit/lineinput.h"
#include "toolkit/options.h"
#include "toolkit/screentoolkit.h"
#include "toolkit/windows.h"
#include "wire/datetime.h"
#include "wire/jobrecord.h"

namespace qm {

class ScheduleDialog {
public:
    // frequencies: Once .. Now; weekdays: the English names, Sunday first.
    ScheduleDialog(const ScreenToolkit& ui, LineInput& lineInput, Options& options, HelpViewer& help,
                   Calendar& calendar, JobList& jobs, const OptionList& frequencies, const OptionList& weekdays,
                   TextWindow& scheduleWindow)
        : ui_(ui), lineInput_(lineInput), options_(options), help_(help), calendar_(calendar), jobs_(jobs),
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

    const ScreenToolkit& ui_;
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
