#pragma once
// Ending the program from anywhere: the exit path throws, main (or a test) catches it,
// and the terminal is given back on the way out.
#include <stdexcept>

namespace qm {

struct ProgramExit {
    int code;
};

[[noreturn]] inline void EndProgram(int code) { throw ProgramExit{code}; }

}  // namespace qm
