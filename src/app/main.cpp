// qmconsole: the console's entry point on the real terminal.
#include <filesystem>

#include "console/consolemain.h"
#include "platform/programexit.h"
#include "platform/realplatform.h"

int main(int argc, char** argv) {
    try {
        qm::RealPlatform real(argc, argv);
        qm::ConsoleSetup setup;
        // The program directory is the binary's own for now.
        setup.programDirectory =
            std::filesystem::path(real.platform().environment.ProgramPath()).parent_path().string();
        setup.programFile = "C:\\QMCONSOL.EXE";
        setup.monochromeDisplay = real.terminal().Monochrome();
        setup.languageChosen = [&real](char language) { real.terminal().SetLanguage(language); };
        return qm::RunConsole(real.platform(), real.country(), setup);
    } catch (const qm::ProgramExit& e) {
        return e.code;
    }
}
