#pragma once
// The job editor on the test seams: the toolkit, the file services over a host drive
// C: (the program and current directory C:\QM), a job list with its edit buffer, and the
// editor's modules wired as the console wires them: its submits go to the job actions
// (which find no NLM unless a test attaches one, a qmserver on loopback), F4 on Send
// Message opens the recipients screen, and its way out is a recorded exit.
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "console/jobactions.h"
#include "console/joblist.h"
#include "editor/entrylists.h"
#include "editor/jobeditor.h"
#include "editor/jobform.h"
#include "editor/schedule.h"
#include "files/dosfilepaths.h"
#include "netware/netwareservices.h"
#include "netware/userchooser.h"
#include "nlmlink/nlmlink.h"
#include "nlmlink/requests.h"
#include "recipients/recipientfiles.h"
#include "recipients/recipientsscreen.h"
#include "support/filesfixture.h"
#include "support/loopback.h"
#include "support/page.h"
#include "support/recordingexit.h"
#include "support/tempdir.h"
#include "swap/programrunner.h"
#include "toolkit/helpviewer.h"
#include "toolkit/lineinput.h"
#include "toolkit/options.h"
#include "toolkit/textfiles.h"
#include "support/toolkitfixture.h"

namespace qm::testing {

class EditorTest : public ::testing::Test, public qm::testing::ReadsThePage<EditorTest> {
protected:
    EditorTest() {
        tmp.MakeDir("c/QM");
        description.drives.push_back({'C', tmp / "c", ""});
        description.home = "C:\\QM";
    }

    // Before Start: a qmserver with volume SYS: on loopback, whose NLM takes the submits.
    void AttachNlm() {
        tmp.MakeDir("sys");
        server::ServerDescription d = SampleServer();
        d.volumes.push_back({"SYS", tmp / "sys"});
        nlmServer = std::make_unique<RunningServer>(d);
        station = std::make_unique<Workstation>(
            std::vector<std::pair<std::string, std::uint16_t>>{{"FS1", (*nlmServer)->NcpPort()}});
    }
    // The descriptions the attached NLM lists as active, each with its comma.
    std::string ActiveOnNlm() {
        EXPECT_TRUE(requests->RequestConnect("FS1"));
        const std::string text(reinterpret_cast<const char*>(requests->LastConnectReply()->data()));
        return text.substr(0, text.find(';'));
    }

    // Builds and starts everything; language: the language letter of the settings.
    void Start(char language = 'E') {
        ui.t.clock.SetNow(2026, 3, 14, 9, 30);
        disk = std::make_unique<HostDriveFiles>(description, ui.t, ui.shared, reporter, NoHalt());
        disk->Startup(ui.trace);
        paths = std::make_unique<DosFilePaths>(disk->dos, description);
        ui.Start();
        ui.colors.LanguageCode = language;
        for (TextWindow* w : {&ui.windows.ListWindow, &ui.windows.QuestionWindow, &ui.windows.ErrorWindow,
                              &ui.windows.HelpWindow}) {
            w->animate = false;
            w->sound = false;
        }
        const std::uint8_t fg = ui.colors.Color(color::MainTextFg), bg = ui.colors.Color(color::MainTextBg);
        ui.windows.InitWindow(fg, bg, fg, bg, false, false, false, 0, formWindow);
        ui.windows.InitWindow(fg, bg, fg, bg, false, false, false, 0, scheduleWindow);

        textFiles = std::make_unique<TextFiles>(ui.shared, disk->dos, disk->files, reporter, ui.trace);
        textFiles->Startup();
        lineInput = std::make_unique<LineInput>(ui.toolkit, ui.tones, ui.boxes);
        options = std::make_unique<Options>(ui.toolkit, ui.trace);
        options->Startup();
        help = std::make_unique<HelpViewer>(ui.toolkit, ui.boxes, disk->files, disk->dos, *paths);
        help->Startup();
        Build({"Once", "Hourly", "Daily", "Weekly", "Monthly", "Now"}, frequencies);
        Build({"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"}, weekdays);

        ASSERT_TRUE(jobs.NewJobList());
        ASSERT_TRUE(jobs.EnsureEditBuffer());
        lists = std::make_unique<EntryLists>(ui.toolkit, ui.boxes, *lineInput, *help, jobs);
        form = std::make_unique<JobForm>(ui.toolkit, ui.calendar, *options, *textFiles, jobs, *lists, formWindow,
                                         serverName, attachPath);
        schedule = std::make_unique<ScheduleDialog>(ui.toolkit, *lineInput, *options, *help, ui.calendar, jobs,
                                                    frequencies, weekdays, scheduleWindow);

        if (!station) noNetwork = std::make_unique<NetWareServices>(ui.t.netware, ui.t.ipx, ui.trace);
        NetWareServices& netware = station ? *station->services : *noNetwork;
        link = station ? std::make_unique<NlmLink>(*station->ipx, netware, station->clock)
                       : std::make_unique<NlmLink>(ui.t.ipx, netware, ui.t.clock);
        requests = std::make_unique<NlmRequests>(*link);
        if (station) {
            EXPECT_TRUE(requests->RequestConnect("FS1"));
        }
        actions = std::make_unique<JobActions>(ui.toolkit, ui.boxes, ui.calendar, jobs, *requests);
        recipientFiles = std::make_unique<RecipientFiles>(
            ui.shared, disk->files, *textFiles, ui.boxes, ui.t.allocator, PathText(kRecipientsExchangeFile),
            ProgramDirFile(*paths, PathText(RecipientFiles::kWorkingName)));
        users = std::make_unique<NetworkUsers>(ui.toolkit, netware, ui.boxes);
        runner = std::make_unique<ProgramRunner>(ui.shared, disk->files, *paths, ui.input, ui.t.mouse, ui.t.child,
                                                 ui.trace);
        recipients = std::make_unique<MessageRecipients>(
            ui.toolkit, RecipientsServices{*recipientFiles, disk->files, *lineInput, ui.boxes, netware, *users, *runner});
        editor = std::make_unique<JobEditor>(ui.toolkit, ui.boxes, *lineInput, *options, *help, *textFiles, jobs,
                                             *form, *schedule, *lists, *actions, *recipients, exit);
    }

    void Build(std::initializer_list<std::string_view> texts, OptionList& list) {
        std::unique_ptr<OptionNode> chain;
        // Each new node takes over the chain that follows it, so the texts are walked backwards:
        // for "Once", "Hourly", "Now" the node for "Now" is made first and "Once" ends up at the
        // head.
        for (auto it = std::rbegin(texts); it != std::rend(texts); ++it)
            chain = options->NewOptionNode(*it, std::move(chain));
        list = std::move(*options->NewOptionList(std::move(chain)));
    }

    // A job in the list, made as a new job would be and then changed; the list's cursor
    // is left on it.
    JobRecord& AddJob(std::string_view jobDescription) {
        JobRecord job = DefaultJob();
        job.SetDescription(jobDescription);
        jobs.InsertJob(job);
        // The new job is looked up by its description, so nothing is assumed about where InsertJob
        // put it. With two jobs of the same description the first in list order is returned.
        for (int k = 1; k <= jobs.JobCount(); ++k) {
            JobNode* node = jobs.FindJob(k);
            if (node->record.Description() == jobDescription) return node->record;
        }
        // ADD_FAILURE, unlike the ASSERT macros, may stand in a function that returns a value.
        ADD_FAILURE() << "job not inserted";
        return jobs.Head()->record;
    }
    // Prepares the shared edit buffer afresh and returns a copy, so this and AddJob replace
    // whatever a test had put into Buffer().
    JobRecord DefaultJob() {
        form->PrepareJobBuffer(false);
        return *jobs.EditBuffer();
    }
    // The lookup itself does the selecting: FindJob leaves the list's cursor on the job it found,
    // so the loop has to stop at the match.
    void Select(std::string_view jobDescription) {
        for (int k = 1; k <= jobs.JobCount(); ++k)
            if (jobs.FindJob(k)->record.Description() == jobDescription) return;
        ADD_FAILURE() << "no job " << jobDescription;
    }

    // Runs the editor until the key script ends (true) or the editor returns (false).
    bool EditUntilKeysEnd(bool existing, bool accessMonitoring = false) {
        try {
            editor->EditJob(existing, accessMonitoring);
        } catch (const KeyScriptEnded&) {
            return true;
        }
        return false;
    }

    ScriptedKeyboard& Keys() { return ui.t.keyboard; }
    // Tab n times.
    ScriptedKeyboard& Tabs(int n) {
        // Returns the keyboard so that more keys can follow, as in Tabs(2).Type("x").
        for (int i = 0; i < n; ++i) Keys().Type("\t");
        return Keys();
    }

    // A row of the job form, 72 columns from its first inner column; 1-based form rows.
    std::string FormRow(int row, int first = 1, int last = 72) const {
        // With the window's top at 5 and its left at 4, form row 2 is page row 7, and the default
        // columns are 5 to 76.
        return ui.Row(formWindow.top + row, formWindow.left + first, formWindow.left + last);
    }
    // Takes the column first, the other way round from FormRow.
    std::uint8_t FormAttr(int column, int row) const {
        return ui.t.page.Attr(formWindow.left + column, formWindow.top + row);
    }
    // The list window's rows as the user reads them: the entries, trimmed.
    std::vector<std::string> ListEntries() const {
        const TextWindow& w = ui.windows.ListWindow;
        std::vector<std::string> entries;
        // The top and bottom rows of the window are left out: with top 5 and bottom 9, rows 6 to 8
        // are read.
        for (int row = w.top + 1; row < w.bottom; ++row) {
            std::string text = ui.Row(row, w.left + 2, w.right - 1);
            // For a blank row find_last_not_of gives npos, which plus one is 0, so the whole text
            // is erased and the row skipped. An index into the result therefore matches BarRow()
            // only while no blank row comes before it.
            text.erase(text.find_last_not_of(' ') + 1);
            if (!text.empty()) entries.push_back(text);
        }
        return entries;
    }
    // The 1-based list row shown in the bar's colours, 0 when none.
    int BarRow() const {
        const TextWindow& w = ui.windows.ListWindow;
        // Only the first text column of each row is compared with this attribute. With top 5, a
        // match on page row 7 gives 2.
        const std::uint8_t inverse = MakeAttr(w.textBg, ui.colors.Color(color::ValueFg));
        for (int row = w.top + 1; row < w.bottom; ++row)
            if (ui.t.page.Attr(w.left + 2, row) == inverse) return row - w.top;
        return 0;
    }
public:
    // Public because a base class such as ReadsThePage has no access to the protected members of
    // the class derived from it.
    const TextPage& Page() const { return ui.t.page; }

protected:
    JobRecord& Buffer() { return *jobs.EditBuffer(); }

    TempDir tmp;
    WorkstationDescription description;
    Toolkit ui;
    ScriptedReporter reporter{ui.shared};
    std::unique_ptr<HostDriveFiles> disk;
    std::unique_ptr<DosFilePaths> paths;
    std::unique_ptr<TextFiles> textFiles;
    std::unique_ptr<LineInput> lineInput;
    std::unique_ptr<Options> options;
    std::unique_ptr<HelpViewer> help;
    OptionList frequencies, weekdays;
    TextWindow formWindow, scheduleWindow;
    Text serverName = "FS1";
    Text attachPath = "SYS:";
    JobList jobs{ui.shared, ui.t.allocator};
    RecordingExit exit;
    std::unique_ptr<RunningServer> nlmServer;
    std::unique_ptr<Workstation> station;
    std::unique_ptr<NetWareServices> noNetwork;
    std::unique_ptr<NlmLink> link;
    std::unique_ptr<NlmRequests> requests;
    std::unique_ptr<JobActions> actions;
    std::unique_ptr<RecipientFiles> recipientFiles;
    std::unique_ptr<NetworkUsers> users;
    std::unique_ptr<ProgramRunner> runner;
    std::unique_ptr<MessageRecipients> recipients;
    std::unique_ptr<EntryLists> lists;
    std::unique_ptr<JobForm> form;
    std::unique_ptr<ScheduleDialog> schedule;
    std::unique_ptr<JobEditor> editor;
};

}  // namespace qm::testing
