#pragma once
// Running another program while the console waits: the program and its standard input
// and output are DOS names; the terminal is handed to the child and taken back after it.
#include <cstdint>
#include <string>
#include <vector>

namespace qm {

struct ChildRequest {
    std::string program;                 // DOS name; C:\COMMAND.COM is the workstation's shell
    std::vector<std::string> arguments;  // passed as they are, never through a shell
    std::string input;                   // DOS name of standard input; empty: the console's own
    std::string output;                  // DOS name of standard output; empty: the console's own
};

struct ChildOutcome {
    // 0, or the DOS error that kept the child from starting (2 not found, 5 denied, 8 memory).
    int startError = 0;
    // As DOS reports a child's return code: the exit code in the low byte, the way it
    // ended in the high byte (0 normally, 1 ended by a signal, whose number is the low byte).
    std::uint16_t exitCode = 0;
};

class ChildProgram {
public:
    virtual ~ChildProgram() = default;
    virtual ChildOutcome Run(const ChildRequest& request) = 0;
};

}  // namespace qm
