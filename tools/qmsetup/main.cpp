// qmsetup: writes the console's settings block QMCONSOL.SET.
#include <iostream>
#include <string>
#include <vector>

#include "platform/hostdosfiles.h"
#include "platform/realenvironment.h"
#include "platform/workstationfile.h"
#include "tools/qmsetup/setup.h"

namespace {

// Whether the run needs no program directory: it names its output, or only makes a key.
bool NamesItsOutput(const std::vector<std::string>& arguments) {
    const std::string longName = "--output";
    for (const auto& a : arguments) {
        if (a == "--new-key") return true;
        if (a.size() >= 2 && a[0] == '-' && a[1] == 'o') return true;  // -o FILE, -oFILE
        const std::string name = a.substr(0, a.find('='));
        if (name.size() > 3 && longName.rfind(name, 0) == 0) return true;  // --output and its abbreviations
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    std::string programDirectory;
    if (!NamesItsOutput(arguments)) {
        // The console's program directory, found as the console finds it: the home of
        // QM_WORKSTATION's description, else the binary's directory or the user's data one.
        qm::WorkstationResult workstation = qm::LoadWorkstation(qm::ProcessEnvironment(argc, argv));
        if (!workstation.Ok()) {
            std::cerr << workstation.error << '\n';
            return 2;
        }
        qm::HostDosFiles drives(*workstation.description);
        if (drives.HostPath(workstation.description->home, programDirectory) != 0) {
            std::cerr << "qmsetup: the program directory " << workstation.description->home << " does not exist\n";
            return 1;
        }
    }
    return qm::RunSetup(arguments, programDirectory, std::cout, std::cerr);
}
