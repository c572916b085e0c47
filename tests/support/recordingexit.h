#pragma once
// The console's way out as a test sees it: each exit is noted with whether the main window
// was open, then the program ends as the console's own exit ends it, by ProgramExit.
#include <vector>

#include "console/exitpath.h"
#include "platform/programexit.h"

namespace qm::testing {

class RecordingExit final : public ExitPath {
public:
    [[noreturn]] void ExitConsole(bool mainWindowOpen) override {
        exits.push_back(mainWindowOpen);
        EndProgram(code);
    }
    std::vector<bool> exits;
    int code = 0;
};

}  // namespace qm::testing
