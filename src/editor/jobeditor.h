#pragma once
// The job editor: the job form's loop from field to field, its keys, the checks when a
// job is accepted, the question whether to submit it, and storing the job in the job
// list or dropping the changes.
#include <cstdint>
#include <functional>

#include "console/joblist.h"
#include "editor/entrylists.h"
#include "editor/jobform.h"
#include "editor/schedule.h"
#include "files/sharedstate.h"
#include "toolkit/boxes.h"
#include "toolkit/colors.h"
#include "toolkit/helpviewer.h"
#include "toolkit/hotkeybar.h"
#include "toolkit/input.h"
#include "toolkit/lineinput.h"
#include "toolkit/options.h"
#include "toolkit/screentoolkit.h"
#include "toolkit/textfiles.h"
#include "toolkit/windows.h"

namespace qm {

// The screens and actions of other parts of the console that the editor hands over to.
struct JobEditorHooks {
    // Sends the job edit buffer to the NLM; sets or clears its Submitted byte and shows
    // its own messages. Empty: the job is not sent.
    std::function<void(JobRecord& job)> SubmitJob;
    // The recipients screen over the recipients exchange file. Empty: F4 on Send
    // Message does nothing.
    std::function<void()> ChooseRecipients;
    // The program's way out, with the main window open. Empty: the program ends with
    // the error code.
    std::function<void()> ExitConsole;
};

class JobEditor {
public:
    JobEditor(const ScreenToolkit& toolkit, Boxes& boxes, LineInput& lineInput, Options& options, HelpViewer& help,
              TextFiles& textFiles, JobList& jobs, JobForm& form, ScheduleDialog& schedule, EntryLists& lists,
              JobEditorHooks& hooks)
        : shared_(toolkit.shared), colors_(toolkit.colors), windows_(toolkit.windows), input_(toolkit.input),
          hotKeys_(toolkit.hotKeys), boxes_(boxes), lineInput_(lineInput), options_(options), help_(help),
          textFiles_(textFiles), jobs_(jobs), form_(form), schedule_(schedule), lists_(lists), hooks_(hooks) {}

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

    SharedState& shared_;
    Colors& colors_;
    Windows& windows_;
    Input& input_;
    HotKeyBar& hotKeys_;
    Boxes& boxes_;
    LineInput& lineInput_;
    Options& options_;
    HelpViewer& help_;
    TextFiles& textFiles_;
    JobList& jobs_;
    JobForm& form_;
    ScheduleDialog& schedule_;
    EntryLists& lists_;
    JobEditorHooks& hooks_;
};

}  // namespace qm
