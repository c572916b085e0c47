/*
 * Starts the screen, keyboard, sound and calendar modules, shows the message that no server is
 * attached, and ends. RunConsole builds the Console, whose Run starts the modules before it opens
 * the first window and closes the windows again in reverse order. A normal end gives 0, while a
 * ProgramExit thrown on the way supplies its own code.
 */
#include "console/consolemain.h"

#include "console/background.h"
#include "files/random.h"
#include "files/startuptrace.h"
#include "files/tones.h"
#include "files/utils.h"
#include "platform/programexit.h"
#include "toolkit/boxes.h"
#include "toolkit/calendar.h"
#include "toolkit/colors.h"
#include "toolkit/hotkeybar.h"
#include "toolkit/input.h"
#include "toolkit/sharedstate.h"
#include "toolkit/windows.h"

namespace qm {
namespace {

// The modules in their start-up order.
struct Console {
    Console(Platform& p, Country& country, const ConsoleSetup& setup)
        : platform(p),
          trace(p.out),
          utils(p.environment, p.clock, trace, random),
          tones(p.speaker, p.clock),
          colors(p, trace, setup.programDirectory),
          calendar(p.clock, country),
          windows(p, colors, calendar, tones, trace),
          input(p, shared, colors, windows, calendar, tones, trace, setup.programFile),
          hotKeys(p, shared, colors, windows, input),
          boxes(p, shared, colors, windows, input, hotKeys, tones),
          background(colors, windows, input),
          languageChosen(setup.languageChosen) {
        // Set before Startup, so the display type is already known when colors starts.
        colors.SetVideoModeMonochrome(setup.monochromeDisplay);
    }

    void Startup() {
        utils.Startup();
        colors.Startup();
        // LanguageCode is passed on only after colors has started; an empty callback is skipped,
        // as calling it would throw.
        if (languageChosen) languageChosen(colors.LanguageCode);
        calendar.Startup();
        platform.mouse.Reset();  // the mouse module resets the driver whatever the switches say
        windows.Startup();
        input.Startup([this] { boxes.FillButtonCaptions(); });
    }

    // While no network drive exists the console can only say so and end.
    int Run() {
        Startup();
        background.ShowBackground();
        background.ShowTitleBar();
        BoxLines lines{};
        lines[0] = ShortText("No server attached.");
        boxes.ShowTextBox(windows.QuestionWindow, lines, 1);
        // The explicit length of 29 keeps the NUL after the 28 visible characters in the view.
        hotKeys.ShowHotKeys(std::string_view("Press any key to continue...\0", 29));
        windows.CloseWindow(windows.QuestionWindow);
        background.CloseTitleBar();
        background.CloseBackground();
        return 0;
    }

    Platform& platform;
    // Members are built from top to bottom, whatever the constructor's list says. Keep each below
    // the ones it is built from: hotKeys takes input, and boxes takes hotKeys.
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
    Boxes boxes;
    Background background;
    std::function<void(char)> languageChosen;
};

}  // namespace

int RunConsole(Platform& platform, Country& country, const ConsoleSetup& setup) {
    // Declared outside the try block, so the console still exists when the cursor is shown after a
    // ProgramExit.
    Console console(platform, country, setup);
    int code = 0;
    try {
        code = console.Run();
    } catch (const ProgramExit& exit) {
        code = exit.code;
    }
    // At every end the cursor is made visible again.
    console.input.ShowCursor();
    return code;
}

}  // namespace qm
