#pragma once
// The job editor: the job form's loop from field to field, its keys, the checks when a
// job is accepted, the question whether to submit it, and storing the job in the job
// list or dropping the changes.
#include <cstdint>

#include "console/exitpath.h"
#include "console/jobactions.h"
#include "console/joblist.h"
#include "editor/entrylists.h"
#include "editor/jobform.h"
#include "editor/schedule.h"
#include "recipients/recipientsscreen.h"
#include "toolkit/boxes.h"
#include "toolkit/helpviewer.h"
#include "toolkit/lineinput.h"
#include "toolkit/options.h"
#include "toolkit/screentoolkit.h"
#include "toolkit/textfiles.h"
#include "toolkit/windows.h"

namespace qm {

class JobEditor {
public:
    JobEditor(const ScreenToolkit& ui, Boxes& boxes, LineInput& lineInput, Options& options, HelpViewer& help,
              TextFiles& textFiles, JobList& jobs, JobForm& form, ScheduleDialog& schedule, EntryLists& lists,
              JobActions& actions, MessageRecipients& recipients, ExitPath& exit)
        : ui_(ui), boxes_(boxes), lineInput_(lineInput), options_(options), help_(help), textFiles_(textFiles),
          jobs_(jobs), form_(form), schedule_(schedule), lists_(lists), actions_(actions), recipients_(recipients),
          exit_(exit) {}

    // existing: change the job list's current job, else add a new job.
    void EditJob(bool existing, bool accessMonitoring);

private:
    struct Session {
        bool existing = false;
        bool accessMonitoring = false;
        int row = 2;
        bool scheduled = false;
        bool submit = false;
        bool done = false;
    };
    void ServeRow(Session& s);
    void ActOnKey(Session& s);
    void Accept(Session& s);
    void AskOnEsc(Session& s);
    void Leave(Session& s);

    // The text field of a row, edited in place, trimmed and stored back.
    template <std::size_t N>
    PText<N> EditTextField(int row, const PText<N>& value);
    // A Yes/No or option field; the chosen text.
    ShortText EditOption(int column, int row, std::string_view current, const OptionTable& table);
    std::uint8_t EditYesNo(int column, int row, std::uint8_t flag);
    void EditMovePath();
    void BlankActionRow();
    void BlankPathRow();
    void RecipientsStep(Session& s);
    void ShowBar(const Session& s, bool listBar);

    const ScreenToolkit& ui_;
    Boxes& boxes_;
    LineInput& lineInput_;
    Options& options_;
    HelpViewer& help_;
    TextFiles& textFiles_;
    JobList& jobs_;
    JobForm& form_;
    ScheduleDialog& schedule_;
    EntryLists& lists_;
    // The submit of an accepted job, the recipients screen behind F4 on Send Message, and
    // the way out when there is no memory to store the job.
    JobActions& actions_;
    MessageRecipients& recipients_;
    ExitPath& exit_;
};

}  // namespace qm
