// qmconsole: the console's entry point on the real terminal.
#include <filesystem>

#include "console/consolemain.h"
#include "platform/fatalreport.h"
#include "platform/programexit.h"
#include "platform/terminal.h"
#include "platform/realplatform.h"

int main(int argc, char** argv) {
    try {
        qm::RealPlatform real(argc, argv);
        qm::ConsoleSetup setup;
        qm::FatalReport fatalReport;
        // The program directory is the binary's own for now.
        setup.programDirectory =
            std::filesystem::path(real.platform().environment.ProgramPath()).parent_path().string();
        setup.programFile = "C:\\QMCONSOL.EXE";
        // A fatal signal gives the terminal back, then reports as the run-time library did.
        fatalReport.SetProgramFileName(setup.programFile);
        fatalReport.SetRestoreHook(&qm::RestoreTerminalAfterSignal);
        fatalReport.Install();
        qm::LeaveFaultsToFatalReport();
        setup.monochromeDisplay = real.terminal().Monochrome();
        setup.languageChosen = [&real](char language) { real.terminal().SetLanguage(language); };
        return qm::RunConsole(real.platform(), real.country(), setup);
    } catch (const qm::ProgramExit& e) {
        return e.code;
    }
}
