#pragma once
// A job's log file: DOS text read by the console's log viewer, so CR LF line ends and at
// most 255 characters a line (longer lines are cut). Each line goes to the file in one
// append, so a crash loses at most the line being written.
#include <cstdint>
#include <string>
#include <string_view>

#include "server/volumepath.h"
#include "wire/datetime.h"

namespace qm::server {

std::string DateTimeText(const DateTime& t);  // "2024-03-07 02:00:00"

class JobLog {
public:
    static constexpr std::size_t kMaxLine = 255;

    // Opens (append) or starts anew the file dosName in a directory; false with the reason.
    bool Open(int dirFd, std::string_view dosName, bool append, std::string& error);
    // A log that only forwards its lines to standard error (a job whose log can't be had).
    void OpenToStandardError(std::string_view jobDescription);
    bool IsOpen() const { return file_.Valid() || toStandardError_; }

    void Line(std::string_view text);
    void Header(std::string_view description, const DateTime& start);
    void Close() { file_ = UniqueFd(); }

private:
    UniqueFd file_;
    bool toStandardError_ = false;
    std::string description_;
};

// Appends a line to the message file SYS:\MAIL\<recipient>.MSG below a volume root. A
// recipient whose name holds a path or device character is refused (false, the reason),
// so no name reaches outside the MAIL directory.
bool AppendMessage(int sysRootFd, std::string_view recipient, std::string_view line, std::string& error);

}  // namespace qm::server
