#pragma once
// The answers to the path operations' questions, from the DOS drives: current drive and
// directories, whether a file exists, the DOS PATH and the program's own file name
// (QMCONSOL.EXE in the program directory).
#include "files/dospaths.h"
#include "platform/dosfiles.h"
#include "platform/workstation.h"

namespace qm {

class DosFilePaths final : public DosPaths {
public:
    DosFilePaths(DosFiles& dos, const WorkstationDescription& description);
    char CurrentDrive() override { return dos_.CurrentDrive(); }
    DirText CurrentDirectory(char drive) override;
    bool IsFile(const PathText& dosPath) override;
    // The workstation has no DOS environment of its own: its PATH is the program directory.
    std::optional<std::string> PathVariable() override { return path_; }
    PathText ProgramFile() override { return programFile_; }

private:
    DosFiles& dos_;
    std::string path_;
    PathText programFile_;
};

}  // namespace qm
