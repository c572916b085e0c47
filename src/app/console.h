#pragma once
// The console as one object: every module in its start-up order, wired together here
// and nowhere else, the console's own start-up (switches, title, help text, window
// settings, the scheduling dialog's option lists), the main sequence and the exit path.
#include <functional>
#include <memory>
#include <string>

#include "console/background.h"
#include "console/exitpath.h"
#include "console/jobactions.h"
#include "console/jobediting.h"
#include "console/joblist.h"
#include "console/joblistfile.h"
#include "console/joblistscreen.h"
#include "console/jobresultscreen.h"
#include "console/logreader.h"
#include "console/logviewer.h"
#include "console/serverconnection.h"
#include "console/switches.h"
#include "editor/entrylists.h"
#include "editor/jobeditor.h"
#include "editor/jobform.h"
#include "editor/schedule.h"
#include "files/dosfilepaths.h"
#include "files/drives.h"
#include "files/drivetable.h"
#include "files/iofile.h"
#include "files/random.h"
#include "files/sharedstate.h"
#include "files/startuptrace.h"
#include "files/tones.h"
#include "files/utils.h"
#include "netware/netwareservices.h"
#include "netware/userchooser.h"
#include "nlmlink/nlmlink.h"
#include "nlmlink/requests.h"
#include "platform/country.h"
#include "platform/dosfiles.h"
#include "platform/platform.h"
#include "platform/workstation.h"
#include "recipients/recipientfiles.h"
#include "recipients/recipientsscreen.h"
#include "swap/programrunner.h"
#include "toolkit/boxes.h"
#include "toolkit/calendar.h"
#include "toolkit/colors.h"
#include "toolkit/errorreport.h"
#include "toolkit/helpviewer.h"
#include "toolkit/hotkeybar.h"
#include "toolkit/input.h"
#include "toolkit/screentoolkit.h"
#include "toolkit/lineinput.h"
#include "toolkit/options.h"
#include "toolkit/picklist.h"
#include "toolkit/reportlist.h"
#include "toolkit/textfiles.h"
#include "toolkit/windows.h"

namespace qm {

struct ConsoleSetup {
    // The program's full DOS file name, as /PROGRAM prints it.
    std::string programFile = "C:\\QMCONSOL.EXE";
    // The display cannot show colours (a terminal without them, or NO_COLOR).
    bool monochromeDisplay = false;
    // Told the language letter once COLORS has read it (the terminal picks its code page).
    std::function<void(char)> languageChosen;
    // The program directory in DOS form (QMCONSOL.SET, VERAZ.HLP) and the drives.
    WorkstationDescription workstation;
};

// IO6 asks the NetWare services which server and volume a drive is mapped to.
class ShellDriveServerPaths final : public DriveServerPaths {
public:
    explicit ShellDriveServerPaths(NetWareServices& netware) : netware_(netware) {}
    bool ShellPresent() override { return netware_.ShellPresent(); }
    bool GetDriveServerPath(char letter, Text& server, Text& volumePath) override;

private:
    NetWareServices& netware_;
};

class Console final : public ExitPath, public JobEditing {
public:
    Console(Platform& platform, Country& country, const ConsoleSetup& setup);

    // The main sequence; ends by ProgramExit (the help text, a fatal stop or ExitConsole).
    [[noreturn]] void Run();
    // Every module's start-up in the program's order.
    void Startup();
    // Switches, title, help text, window settings and the two option lists.
    void ConsoleStartup();
    [[noreturn]] void ShowHelpText();
    [[noreturn]] void ExitConsole(bool mainWindowOpen) override;
    // Ins and Enter on the job list: the job editor.
    void EditJob(bool existing, bool accessMonitoring) override { jobEditor.EditJob(existing, accessMonitoring); }

    Platform& platform;
    SharedState shared;
    StartupTrace trace;
    Random random;
    Utils utils;
    Tones tones;
    Colors colors;
    Calendar calendar;
    Windows windows;
    Input input;
    HotKeyBar hotKeys;
    // What the screens and the list windows are drawn with.
    ScreenToolkit toolkit;
    Boxes boxes;
    ErrorReport errorReport;
    NetWareServices netware;
    ShellDriveServerPaths driveServerPaths;
    DriveTable driveTable;
    Drives drives;
    FileAccess files;
    DosFilePaths paths;
    TextFiles textFiles;
    NetworkUsers users;
    Choice choice;
    HelpViewer help;
    Options options;
    Switches switches;
    ProgramRunner runner;
    RecipientFiles recipientFiles;
    ConsoleSwitches consoleSwitches;
    Background background;
    NlmLink nlmLink;
    NlmRequests requests;
    JobList jobs;
    JobListFile listFile;
    ServerConnection connection;
    JobListScreen jobListScreen;
    LogFileReader logReader;
    JobActions jobActions;
    JobResultScreen jobResultScreen;
    LogViewer logViewer;

    // The scheduling dialog's value lists; position i is weekday i and frequency i.
    OptionList WeekdayOptions;
    OptionList FrequencyOptions;
    // The job form and scheduling windows, prepared at start-up for the job editor.
    TextWindow JobFormWindow;
    TextWindow ScheduleWindow;

    // The job editor behind Ins and Enter on the job list.
    LineInput lineInput;
    EntryLists entryLists;
    JobForm jobForm;
    ScheduleDialog scheduleDialog;
    JobEditor jobEditor;
    // The recipients screen behind F4 on the job form's Send Message row.
    MessageRecipients messageRecipients;

private:
    // False without memory (IoError 8).
    bool BuildOptionList(std::initializer_list<std::string_view> texts, OptionList& list);
    void SetWindowSettings();

    std::function<void(char)> languageChosen_;
};

}  // namespace qm
