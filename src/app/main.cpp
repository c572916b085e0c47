// qmconsole: the console's entry point on the real terminal.
#include <iostream>
#include <string_view>

#include "app/consolemain.h"
#include "console/switches.h"
#include "platform/fatalreport.h"
#include "platform/programexit.h"
#include "platform/terminal.h"
#include "platform/realenvironment.h"
#include "platform/realplatform.h"
#include "platform/workstationfile.h"

namespace {

// Printed for --help. It also lists the DOS switches, which main does not act on itself: they
// travel on inside argc and argv to the platform. Keep it in step when either set changes.
constexpr std::string_view kUsage =
    "Usage: qmconsole [switches]\n"
    "Full-screen console for the scan jobs of the Quillmar NLM.\n"
    "\n"
    "  /?, /H, ??   the console's own help text (?? as the single argument)\n"
    "  /T           the long version in the title\n"
    "  /S           sound effects: the console's own windows sound when they open and close\n"
    "  /W           black and white display\n"
    "  /XP          no window animation\n"
    "  /L0          sharing errors kept quiet (when the settings block allows it)\n"
    "  /HF          the built-in screen font (a terminal shows no difference)\n"
    "  /NOMOUSE     as the first argument: no mouse\n"
    "  /PROGRAM     as the first argument: print the program's file name and exit\n"
    "  JJSUUSEKQX   as the single argument: a trace line for each module's start-up\n"
    "  --help       this text\n"
    "  --version    the version\n"
    "\n"
    "The workstation (drives, servers and their keys, printer, shell) is described by the\n"
    "file that QM_WORKSTATION names, else by ~/.config/quillmar/workstation.conf\n"
    "($XDG_CONFIG_HOME) when it exists. The console needs a terminal that terminfo knows\n"
    "(TERM). See qmconsole(1) and quillmar-workstation(5).\n";
constexpr std::string_view kVersion = "qmconsole (Quillmar NLM Job Console) 7.01\n";

}  // namespace

// Returns 0 after --help or --version, 2 when the workstation description or its program directory
// cannot be used, and otherwise the console's own exit code.
int main(int argc, char** argv) {
    qm::ProcessEnvironment environment(argc, argv);
    // The Linux options, beside the switches; a DOS switch parse ignores them anyway.
    for (const std::string& argument : environment.Arguments()) {
        // Matched exactly and at any position, and the first of the two found wins. Being answered
        // before the description is loaded, both work even when that file is broken.
        if (argument == "--help" || argument == "--version") {
            std::cout << (argument == "--help" ? kUsage : kVersion) << std::flush;
            return 0;
        }
    }
    // The workstation comes first: a faulty description ends the program before the
    // terminal is touched. The help text needs none.
    qm::WorkstationResult workstation = qm::LoadWorkstation(environment);
    // A request for the console's help text falls back to the default description, so a broken
    // file does not keep the user from reading it.
    if (!workstation.Ok() && qm::AsksForHelpText(environment.Arguments()))
        workstation = qm::LoadDefaultWorkstation(environment);
    if (!workstation.Ok()) {
        std::cerr << workstation.error << '\n';
        return 2;
    }
    // Written before RealPlatform is built, while standard error still shows on an ordinary
    // screen.
    for (const std::string& warning : workstation.warnings) std::cerr << "qmconsole: warning: " << warning << '\n';
    try {
        qm::RealPlatform real(argc, argv, *workstation.description);
        qm::ConsoleSetup setup;
        qm::FatalReport fatalReport;
        // The program directory is the description's home: QMCONSOL.SET and VERAZ.HLP lie there.
        std::string home = real.workstation().home;
        if (home.empty() || home.back() != '\\') home.push_back('\\');
        std::string hostHome;
        // Only the result counts here; hostHome is not used afterwards.
        if (real.files().HostPath(real.workstation().home, hostHome) != 0) {
            std::cerr << "qmconsole: the program directory " << real.workstation().home << " does not exist\n";
            return 2;
        }
        setup.programFile = home + "QMCONSOL.EXE";
        setup.workstation = real.workstation();
        // A fatal signal gives the terminal back, then reports as the run-time library did.
        fatalReport.SetProgramFileName(setup.programFile);
        // The program name and this hook are set before Install, so a signal arriving straight
        // after it finds both in place.
        fatalReport.SetRestoreHook(&qm::RestoreTerminalAfterSignal);
        fatalReport.Install();
        qm::LeaveFaultsToFatalReport();
        setup.monochromeDisplay = real.terminal().Monochrome();
        // Captures real by reference, which holds because real is declared first and outlives both
        // setup and the console run.
        setup.languageChosen = [&real](char language) { real.terminal().SetLanguage(language); };
        return qm::RunConsole(real.platform(), real.country(), setup);
    } catch (const qm::ProgramExit& e) {
        // RunConsole turns a ProgramExit from the console into its return value, so this handler
        // serves one thrown while the platform and setup are being prepared.
        return e.code;
    }
}
