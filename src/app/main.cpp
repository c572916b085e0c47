// qmconsole: the console's entry point on the real terminal.
#include <cstdio>
#include <filesystem>
#include <string>

#include "console/consolemain.h"
#include "platform/fatalreport.h"
#include "platform/hostdosfiles.h"
#include "platform/programexit.h"
#include "platform/realenvironment.h"
#include "platform/realplatform.h"
#include "platform/terminal.h"
#include "platform/workstationfile.h"

namespace {

std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// The host directory of a DOS directory on a local drive ("C:\QM"), each name matched
// without regard to case as the DOS file system matches it.
std::string HostDirectoryOf(const qm::WorkstationDescription& workstation, const std::string& dosPath) {
    std::filesystem::path host;
    for (const auto& drive : workstation.drives)
        if (!dosPath.empty() && drive.letter == Upper(dosPath.substr(0, 1))[0]) host = drive.hostDirectory;
    std::string rest = dosPath.size() > 2 ? dosPath.substr(2) : std::string();
    std::size_t at = 0;
    while (at < rest.size()) {
        std::size_t end = rest.find('\\', at);
        if (end == std::string::npos) end = rest.size();
        const std::string name = Upper(rest.substr(at, end - at));
        at = end + 1;
        if (name.empty()) continue;
        std::filesystem::path next = host / name;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(host, error))
            if (Upper(entry.path().filename().string()) == name) next = entry.path();
        host = next;
    }
    return host.string();
}

}  // namespace

int main(int argc, char** argv) {
    try {
        // The workstation is read before anything touches the screen.
        qm::WorkstationResult workstation = qm::LoadWorkstation(qm::ProcessEnvironment(argc, argv));
        if (!workstation.Ok()) {
            std::fprintf(stderr, "%s\n", workstation.error.c_str());
            return 2;
        }
        qm::RealPlatform real(argc, argv, *workstation.description);
        qm::HostDosFiles dos(real.workstation());
        qm::ConsoleSetup setup;
        qm::FatalReport fatalReport;
        setup.workstation = real.workstation();
        setup.programDirectory = HostDirectoryOf(setup.workstation, setup.workstation.home);
        setup.programFile = setup.workstation.home;
        if (setup.programFile.empty() || setup.programFile.back() != '\\') setup.programFile.push_back('\\');
        setup.programFile += "QMCONSOL.EXE";
        // A fatal signal gives the terminal back, then reports as the run-time library did.
        fatalReport.SetProgramFileName(setup.programFile);
        fatalReport.SetRestoreHook(&qm::RestoreTerminalAfterSignal);
        fatalReport.Install();
        qm::LeaveFaultsToFatalReport();
        setup.monochromeDisplay = real.terminal().Monochrome();
        setup.languageChosen = [&real](char language) { real.terminal().SetLanguage(language); };
        return qm::RunConsole(real.platform(), real.country(), dos, setup);
    } catch (const qm::ProgramExit& e) {
        return e.code;
    }
}
