#pragma once
// The program's standard output before the first screen: the help text, the start-up
// trace, "/PROGRAM". It stays readable after the program ends.
#include <string_view>

namespace qm {

class ConsoleOutput {
public:
    virtual ~ConsoleOutput() = default;
    virtual void Write(std::string_view text) = 0;
    // Clears the terminal when standard output is one; a pipe or file gets nothing.
    virtual void ClearScreen() = 0;
};

}  // namespace qm
