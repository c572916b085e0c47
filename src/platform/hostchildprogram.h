#pragma once
// Child programs on the host: the DOS name is resolved to a host file through the DOS
// drives (C:\COMMAND.COM is the workstation's shell), and the child is started with
// posix_spawn and an argument vector, in the host directory of the DOS current directory
// and in a process group of its own that owns the terminal for its run. The console
// ignores the keyboard's signals meanwhile and takes the terminal back after it.
#include <string>

#include "platform/childprogram.h"
#include "platform/hostdosfiles.h"
#include "platform/terminal.h"

namespace qm {

class HostChildProgram final : public ChildProgram {
public:
    // terminal may be null: the console then has none to hand over.
    HostChildProgram(Terminal* terminal, HostDosFiles& dos, std::string shell)
        : terminal_(terminal), dos_(dos), shell_(std::move(shell)) {}

    ChildOutcome Run(const ChildRequest& request) override;

private:
    int HostFile(const std::string& dosName, std::string& hostPath);
    std::string CurrentHostDirectory();

    Terminal* terminal_;
    HostDosFiles& dos_;
    std::string shell_;
};

}  // namespace qm
