/*
 * Answers path questions from the DOS drives and from a home directory taken once at construction;
 * a failed DOS call becomes an empty directory or a plain false.
 */
#include "files/dosfilepaths.h"

namespace qm {

DosFilePaths::DosFilePaths(DosFiles& dos, const WorkstationDescription& description)
    : dos_(dos), path_(description.home) {
    std::string program = description.home;
    // A home of C:\QM gives C:\QM\QMCONSOL.EXE.
    if (program.empty() || program.back() != '\\') program.push_back('\\');
    programFile_.Assign(program + "QMCONSOL.EXE");
}

DirText DosFilePaths::CurrentDirectory(char drive) {
    std::string directory;
    if (dos_.CurrentDirectory(drive, directory) != 0) return DirText();
    return DirText(directory);
}

bool DosFilePaths::IsFile(const PathText& dosPath) {
    std::uint8_t attributes = 0;
    if (dos_.GetAttributes(dosPath.Str(), attributes) != 0) return false;
    return (attributes & (DosAttribute::Directory | DosAttribute::VolumeLabel)) == 0;
}

}  // namespace qm
