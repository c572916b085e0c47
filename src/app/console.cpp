/*
 * Builds the console program out of its modules and runs it from start to exit. The constructor
 * wires the modules together by reference; Run then starts them, reads the switches, draws the
 * screen, connects to a server and hands control to the job list screen until the user leaves.
 * Modules report failures through shared.IoError, which ExitConsole passes on as the exit code.
 * The steps depend on their order: switches are read before windows are set up, and a server is
 * connected before its job list is loaded.
 */
#include "app/console.h"

#include <vector>

#include "files/textutils.h"
#include "platform/programexit.h"

namespace qm {

// The result depends on the server name alone: an empty name means the drive has no server, though
// both texts are filled in either case.
bool ShellDriveServerPaths::GetDriveServerPath(char letter, Text& server, Text& volumePath) {
    PathText name, path;
    netware_.GetDriveServerPath(letter, name, path);
    server = Text(name.View());
    volumePath = Text(path.View());
    return !name.Empty();
}

// Members are built in the order the class declares them, whatever the order written here. Several
// modules are handed others that stand further down, as jobListScreen is with jobActions,
// jobResultScreen and logViewer, so a constructor may keep such a reference but must not call
// through it. The memory halts are lambdas for the same reason of coupling: driveTable and drives
// can stop the program through windows without knowing that module.
Console::Console(Platform& p, Country& country, const ConsoleSetup& setup)
    : platform(p),
      trace(p.out),
      utils(p.environment, p.clock, trace, random),
      tones(p.speaker, p.clock),
      colors(p, trace, setup.workstation.home),
      calendar(p.clock, country),
      windows(p, colors, calendar, tones, trace),
      input(p, shared, colors, windows, calendar, tones, trace, setup.programFile),
      hotKeys(p, shared, colors, windows, input),
      toolkit{p, shared, colors, windows, input, hotKeys},
      boxes(toolkit, tones),
      errorReport(shared, boxes),
      netware(p.netware, p.ipx, trace),
      driveServerPaths(netware),
      driveTable(p.files, p.allocator, [this] { windows.OutOfMemoryHalt(); }),
      drives(shared, p.files, driveTable, driveServerPaths, errorReport, p.allocator, [this] { windows.OutOfMemoryHalt(); }),
      files(shared, p.files, drives, errorReport, p.clock,
            [this](int n) { return static_cast<int>(random.Next(static_cast<std::uint32_t>(n))); }),
      paths(p.files, setup.workstation),
      textFiles(shared, p.files, files, errorReport, trace),
      users(toolkit, netware, boxes),
      choice(shared, windows, input, trace),
      help(toolkit, boxes, files, p.files, paths),
      options(toolkit, trace),
      switches(trace),
      runner(shared, files, paths, input, p.mouse, p.child, trace),
      // The exchange file lies in the current directory, as the job form writes it; the
      // working file in the program directory, for every step of one screen.
      recipientFiles(shared, files, textFiles, boxes, p.allocator, PathText(kRecipientsExchangeFile),
                     ProgramDirFile(paths, PathText(RecipientFiles::kWorkingName))),
      background(toolkit),
      nlmLink(p.ipx, netware, p.clock),
      requests(nlmLink),
      jobs(shared, p.allocator),
      listFile(toolkit, jobs, files, paths, boxes, random, requests.AccessMonitoringSupported, *this),
      connection(toolkit, boxes, choice, tones, drives, netware, requests, jobs, listFile, consoleSwitches, *this),
      jobListScreen(toolkit, boxes, help, calendar, jobs, listFile, connection, drives, requests, FrequencyOptions,
                    jobActions, jobResultScreen, logViewer, *this),
      logReader(shared, p.files, textFiles, errorReport, p.allocator),
      jobActions(toolkit, boxes, calendar, jobs, requests),
      jobResultScreen(toolkit, boxes, calendar, jobs, requests, JobFormWindow),
      logViewer(toolkit, boxes, errorReport, files, textFiles, logReader, jobs, requests, listFile,
                connection.CurrentServer.name, JobFormWindow),
      lineInput(toolkit, tones, boxes),
      entryLists(toolkit, boxes, lineInput, help, jobs),
      jobForm(toolkit, calendar, options, textFiles, jobs, entryLists, JobFormWindow, connection.CurrentServer.name,
              connection.CurrentServer.volumePath),
      scheduleDialog(toolkit, lineInput, options, help, calendar, jobs, FrequencyOptions, WeekdayOptions,
                     ScheduleWindow),
      jobEditor(toolkit, boxes, lineInput, options, help, textFiles, jobs, jobForm, scheduleDialog, entryLists,
                jobActions, messageRecipients, *this),
      messageRecipients(toolkit, {recipientFiles, files, lineInput, boxes, netware, users, runner}),
      languageChosen_(setup.languageChosen) {
    // Set here so that the display choice is already in place when Startup calls colors.Startup.
    colors.SetVideoModeMonochrome(setup.monochromeDisplay);
}

// Starts the modules one after another. Colors comes early because the language code read from it
// serves the steps that follow, and files.Startup comes before its sharing setting is copied in.
void Console::Startup() {
    // The run-time library has nothing to start here.
    utils.Startup();
    colors.Startup();
    // The callback is optional; when there is one, it learns the language before any later module
    // starts.
    if (languageChosen_) languageChosen_(colors.LanguageCode);
    calendar.Startup();
    platform.mouse.Reset();  // the mouse module resets the driver whatever the switches say
    windows.Startup();
    // The captions belong to boxes, which is built on top of input through the toolkit, so input
    // receives this step as a callback instead of knowing boxes.
    input.Startup([this] { boxes.FillButtonCaptions(); });
    textFiles.Startup();
    // The list windows have nothing to start: each list takes its language texts when it
    // is made.
    netware.NetWareStartup();
    users.ChooseLanguageTexts(colors.LanguageCode);
    // Three modules of the library whose start-up only reports itself.
    for (const char* name : {"SAVEBOOT", "SYSINFO", "FUNC32"}) {
        trace.Begin(name);
        trace.Done();
    }
    choice.Startup();
    driveTable.Startup();
    drives.Startup(trace);
    files.Startup(trace);
    files.QuietSharingErrors = colors.QuietSharingErrors;
    help.Startup();
    options.Startup();
    switches.SwitchesStartup();
    runner.Startup();
    // The message recipients have no start-up of their own: their two files were bound
    // to their names when the module was made.
}

// Returns false and leaves list untouched when a node or the list cannot be made. Only the second
// case sets IoError here, so the caller sets it for both.
bool Console::BuildOptionList(std::initializer_list<std::string_view> texts, OptionList& list) {
    // Built back to front: each node gets the one made before as its next.
    std::vector<std::string_view> items(texts);
    std::unique_ptr<OptionNode> chain;
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        // For "Once", "Hourly" the node for "Hourly" is made first with nothing after it, then
        // "Once" with "Hourly" as its next, so the chain reads in the order given.
        chain = options.NewOptionNode(*it, std::move(chain));
        if (!chain) return false;
    }
    std::unique_ptr<OptionList> built = options.NewOptionList(std::move(chain));
    if (!built) {
        shared.IoError = 8;
        return false;
    }
    // Moves the content into the caller's object; the emptied heap object goes when built leaves
    // scope.
    list = std::move(*built);
    return true;
}

// Needs the sound switch already parsed. The form and schedule windows are initialised in full,
// while the four windows in the loop only have their shadow and sound changed.
void Console::SetWindowSettings() {
    const bool sound = consoleSwitches.SoundSwitch;
    windows.WindowSound = sound;
    const std::uint8_t fg = colors.Color(color::MainTextFg), bg = colors.Color(color::MainTextBg);
    windows.InitWindow(fg, bg, fg, bg, false, true, sound, 0, JobFormWindow);
    windows.InitWindow(fg, bg, fg, bg, false, true, sound, 0, ScheduleWindow);
    for (TextWindow* win : {&windows.ListWindow, &windows.ErrorWindow, &windows.QuestionWindow, &windows.HelpWindow}) {
        win->shadow = false;
        win->sound = sound;
    }
}

// Registers the switches, clears their flags, parses the command line, and only then does the work
// that depends on the flags. A request for help ends the program here, before any window is drawn.
void Console::ConsoleStartup() {
    // Starts the table empty, so the loop below reaches just the switches added here.
    switches.Count = 0;
    switches.AddSwitch("?", consoleSwitches.HelpSwitch);
    // Shares its flag with "?", so either spelling has the same effect.
    switches.AddSwitch("H", consoleSwitches.HelpSwitch);
    switches.AddSwitch("S", consoleSwitches.SoundSwitch);
    switches.AddSwitch("T", consoleSwitches.LongVersionSwitch);
    // Must come between registering and parsing: earlier the table has no entries, later it would
    // wipe out what the user asked for.
    for (int i = 0; i < switches.Count; ++i) *switches.Table[static_cast<std::size_t>(i)].flag = false;
    const std::vector<std::string>& arguments = platform.environment.Arguments();
    switches.ParseSwitches(arguments);
    // Comes before the help test because ShowHelpText prints the title set here.
    background.SetTitle(consoleSwitches.LongVersionSwitch);
    if (AsksForHelpText(arguments)) ShowHelpText();

    SetWindowSettings();

    // Clears anything left from start-up, since the value ends up as the exit code.
    shared.IoError = 0;
    // The weekdays go in as 1 to 7, so list order follows day number. The && skips the second list
    // when the first one fails.
    const bool built = BuildOptionList({WeekdayName(1, 'E'), WeekdayName(2, 'E'), WeekdayName(3, 'E'),
                                        WeekdayName(4, 'E'), WeekdayName(5, 'E'), WeekdayName(6, 'E'),
                                        WeekdayName(7, 'E')},
                                       WeekdayOptions) &&
                       BuildOptionList({"Once", "Hourly", "Daily", "Weekly", "Monthly", "Now"}, FrequencyOptions);
    if (!built) {
        // Set again because a failed node leaves IoError as it was, and the report below needs a
        // value.
        shared.IoError = 8;
        errorReport.ReportIoError(Text("VERAZ"));
        EndProgram(8);
    }
}

// Writes straight to the plain screen, as the background and title bar are not up yet, and ends
// with exit code 0.
void Console::ShowHelpText() {
    platform.out.ClearScreen();
    std::string text = "\n";
    text.append(background.TitleText.View());
    text.append("\n\n     /W - B & W display mode.\n     /S - Sound effects.\n /?, /H - This help screen.\n\n");
    platform.out.Write(text);
    EndProgram(0);
}

// Puts drives and server back before taking down the screen. mainWindowOpen must be true only
// after OpenJobListWindow has run; the two early exits in Run pass false because there is no main
// window to close yet.
void Console::ExitConsole(bool mainWindowOpen) {
    drives.RestoreStartDirectory(connection.SavedServer.drive);
    netware.SelectServer(connection.SavedServer.name);
    // Comes last of the three, after the saved server's drive and the server itself have been
    // restored.
    drives.RestoreStartDirectory(drives.StartDrive);
    if (mainWindowOpen) {
        windows.SelectWindow(windows.MainWindow);
        windows.CloseWindow(windows.MainWindow);
    }
    // Taken down in the reverse of the order in which Run put them up: title bar first, then
    // background.
    background.CloseTitleBar();
    background.CloseBackground();
    // The code is read at this point, so it is whatever IoError holds after the steps above. Run
    // has no return after its early ExitConsole calls and relies on control not coming back from
    // here.
    EndProgram(shared.IoError);
}

// The main line of the program. Each stage needs the one before it, and a missing network drive or
// a failed connection leaves through ExitConsole before the job list is touched.
void Console::Run() {
    Startup();
    ConsoleStartup();
    background.ShowBackground();
    background.ShowTitleBar();

    if (drives.NetworkDriveCount == 0) {
        BoxLines lines{};
        lines[0] = ShortText("No server attached.");
        boxes.ShowTextBox(windows.QuestionWindow, lines, 1);
        // The explicit length keeps the closing NUL in the view: the text has 28 characters and
        // the NUL makes 29. Without the count the view would end before it.
        hotKeys.ShowHotKeys(std::string_view("Press any key to continue...\0", 29));
        // Closed here because ExitConsole takes down only the main window, the title bar and the
        // background.
        windows.CloseWindow(windows.QuestionWindow);
        ExitConsole(false);
    }

    if (!connection.ConnectServer(true)) ExitConsole(false);
    connection.OpenJobListWindow();
    // Uses the server name that ConnectServer settled on, so it cannot move ahead of the
    // connection.
    listFile.LoadJobListFile(connection.CurrentServer.name);
    jobListScreen.RunJobListScreen();

    // The job list screen and the schedule dialog were given these lists, so they are emptied only
    // once RunJobListScreen has returned.
    WeekdayOptions = OptionList{};
    FrequencyOptions = OptionList{};
    ExitConsole(true);
}

}  // namespace qm
