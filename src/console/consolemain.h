#pragma once
// The console from its first module start-up to its exit code, on any platform.
#include <functional>
#include <string>

#include "platform/country.h"
#include "platform/platform.h"

namespace qm {

struct ConsoleSetup {
    // The host directory holding QMCONSOL.SET.
    std::string programDirectory;
    // The program's full DOS file name, as /PROGRAM prints it.
    std::string programFile = "C:\\QMCONSOL.EXE";
    // The display cannot show colours (a terminal without them, or NO_COLOR).
    bool monochromeDisplay = false;
    // Told the language letter once COLORS has read it (the terminal picks its code page).
    std::function<void(char)> languageChosen;
};

// Runs the console; returns the exit code (ProgramExit is caught here).
int RunConsole(Platform& platform, Country& country, const ConsoleSetup& setup);

}  // namespace qm
