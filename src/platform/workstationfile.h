#pragma once
// Reading the workstation description: the file named by QM_WORKSTATION, else the user's
// own $XDG_CONFIG_HOME/quillmar/workstation.conf when it exists, or, without either, a
// workstation whose drive C: is the program directory.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/environment.h"
#include "platform/workstation.h"

namespace qm {

// A description, or the message that names the file and line of the first fault.
struct WorkstationResult {
    std::optional<WorkstationDescription> description;
    std::string error;
    std::vector<std::string> warnings;  // "FILE:LINE: why", shown before the screen opens
    bool Ok() const { return description.has_value(); }
};

// Relative host directories are taken from baseDirectory (the description file's own).
WorkstationResult ParseWorkstation(std::string_view text, const std::string& fileName,
                                   const std::string& baseDirectory);
WorkstationResult ReadWorkstationFile(const std::string& path);

// The workstation without a description. The program directory is the binary's own
// directory, or, when that cannot be written, dataHome/quillmar (made on the first run,
// with VERAZ.HLP copied from the install's share/quillmar); it is drive C:. A binary directory
// with ../share/quillmar/VERAZ.HLP beside it is an installed one, also when root can write it.
WorkstationDescription DefaultWorkstation(const std::string& binaryDirectory, const std::string& workingDirectory,
                                          const std::string& dataHome);

// The user's own description: $XDG_CONFIG_HOME (an absolute one; else HOME/.config)
// /quillmar/workstation.conf.
std::string UserWorkstationFile(const Environment& environment);
// The install's help file for a binary in binaryDirectory: PREFIX/share/quillmar/VERAZ.HLP
// beside its bin/, or VERAZ.HLP beside the binary (a build tree); empty when neither is there.
std::string InstalledHelpFile(const std::string& binaryDirectory);

// QM_WORKSTATION when set, else the user's own description when it exists, else the
// defaults from the binary's place, the working directory and XDG_DATA_HOME (or
// HOME/.local/share). Each knows the install's help file.
WorkstationResult LoadWorkstation(const Environment& environment);
// The workstation without a description, whatever QM_WORKSTATION says.
WorkstationResult LoadDefaultWorkstation(const Environment& environment);

}  // namespace qm
