#pragma once
// The path operations of UTILS that ask DOS: the current drive and directory, whether a
// file exists, the PATH variable and the program's own file. DosPaths is the question
// they ask; the DOS drives layer answers it.
#include <optional>
#include <string>

#include "wire/ptext.h"

namespace qm {

class DosPaths {
public:
    virtual ~DosPaths() = default;
    virtual char CurrentDrive() = 0;
    // The current directory of a drive, without drive and leading backslash ("" = root).
    virtual DirText CurrentDirectory(char drive) = 0;
    // True when get-file-attributes succeeds and the entry is neither a directory nor a label.
    virtual bool IsFile(const PathText& dosPath) = 0;
    virtual std::optional<std::string> PathVariable() = 0;
    // The running program's full DOS file name ("C:\QM\QMCONSOL.EXE").
    virtual PathText ProgramFile() = 0;
};

PathText ExpandPath(DosPaths& dos, const PathText& path);
PathText FindOnPath(DosPaths& dos, const PathText& name);
PathText ProgramDirFile(DosPaths& dos, const PathText& name);

}  // namespace qm
