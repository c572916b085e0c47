#pragma once
// The console from its first module start-up to its exit code, on any platform.
#include "app/console.h"

namespace qm {

// Runs the console; returns the exit code (ProgramExit is caught here).
int RunConsole(Platform& platform, Country& country, const ConsoleSetup& setup);

}  // namespace qm
