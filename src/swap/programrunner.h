#pragma once
// MEMORY6: runs another program and comes back to a whole console. The program name is
// resolved as DOS would find it (.COM, then .EXE, in the current directory, then along
// the PATH); standard input and output can go to files. On this platform nothing needs
// to be swapped out: the child simply runs while the console waits for it.
#include <cstdint>
#include <string_view>

#include "files/dospaths.h"
#include "files/iofile.h"
#include "files/sharedstate.h"
#include "files/startuptrace.h"
#include "platform/childprogram.h"
#include "platform/mouse.h"
#include "toolkit/input.h"
#include "wire/ptext.h"

namespace qm {

class ProgramRunner {
public:
    ProgramRunner(SharedState& shared, FileAccess& files, DosPaths& paths, Input& input, Mouse& mouse,
                  ChildProgram& child, StartupTrace& trace)
        : shared_(shared), files_(files), paths_(paths), input_(input), mouse_(mouse), child_(child), trace_(trace) {}

    void Startup();

    // Runs the program with its parameters; IoError holds the error that kept it from
    // starting, ChildExitCode its return code (exit code low, how it ended high).
    void RunProgram(const PathText& program, std::string_view parameters);
    // The name RunProgram would start.
    PathText ResolveProgram(const PathText& program);

    std::uint16_t ChildExitCode = 0;
    PathText RedirectOutput;
    PathText RedirectInput;

private:
    SharedState& shared_;
    FileAccess& files_;
    DosPaths& paths_;
    Input& input_;
    Mouse& mouse_;
    ChildProgram& child_;
    StartupTrace& trace_;
};

}  // namespace qm
