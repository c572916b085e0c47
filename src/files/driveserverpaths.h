#pragma once
// What IO6 asks the NetWare shell: is a shell there, and which server and volume path a
// drive letter is mapped to. MappedDriveServerPaths answers from the `map` lines of the
// workstation description until the shell module answers it itself.
#include <map>
#include <string>

#include "platform/workstation.h"
#include "wire/ptext.h"

namespace qm {

class DriveServerPaths {
public:
    virtual ~DriveServerPaths() = default;
    virtual bool ShellPresent() = 0;
    // The server name and the volume path ("SYS:" or "SYS:USERS\BOB"); false and empty
    // texts for a letter that is not mapped.
    virtual bool GetDriveServerPath(char letter, Text& server, Text& volumePath) = 0;
};

class MappedDriveServerPaths final : public DriveServerPaths {
public:
    explicit MappedDriveServerPaths(const WorkstationDescription& description);
    bool ShellPresent() override { return shellPresent_; }
    bool GetDriveServerPath(char letter, Text& server, Text& volumePath) override;

private:
    struct Mapping {
        std::string server;
        std::string volumePath;
    };
    bool shellPresent_ = false;
    std::map<char, Mapping> maps_;
};

}  // namespace qm
