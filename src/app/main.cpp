// qmconsole: the console's entry point on the real terminal.
#include <iostream>

#include "app/consolemain.h"
#include "platform/fatalreport.h"
#include "platform/programexit.h"
#include "platform/terminal.h"
#include "platform/realenvironment.h"
#include "platform/realplatform.h"
#include "platform/workstationfile.h"

int main(int argc, char** argv) {
    // The workstation comes first: a faulty description ends the program before the
    // terminal is touched.
    qm::WorkstationResult workstation = qm::LoadWorkstation(qm::ProcessEnvironment(argc, argv));
    if (!workstation.Ok()) {
        std::cerr << workstation.error << '\n';
        return 2;
    }
    try {
        qm::RealPlatform real(argc, argv, *workstation.description);
        qm::ConsoleSetup setup;
        qm::FatalReport fatalReport;
        // The program directory is the description's home: QMCONSOL.SET and VERAZ.HLP lie there.
        std::string home = real.workstation().home;
        if (home.empty() || home.back() != '\\') home.push_back('\\');
        std::string hostHome;
        if (real.files().HostPath(real.workstation().home, hostHome) != 0) {
            std::cerr << "qmconsole: the program directory " << real.workstation().home << " does not exist\n";
            return 2;
        }
        setup.programFile = home + "QMCONSOL.EXE";
        setup.workstation = real.workstation();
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
