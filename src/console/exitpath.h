#pragma once
// The console's one way out: restores the workstation's server and drive and the screen,
// then ends the program with IoError as the exit code.
namespace qm {

class ExitPath {
public:
    virtual ~ExitPath() = default;
    [[noreturn]] virtual void ExitConsole(bool mainWindowOpen) = 0;
};

}  // namespace qm
