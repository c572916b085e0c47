#pragma once
// A job's log file: DOS text read by the console's log viewer, so CR LF line ends and at
// most 255 characters a line (longer lines are cut). Each line goes to the file in one
// append, so a crash loses at most the line being written. The scanning threads of a job
// write to its log at once: each line is whole.
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/scan/volumepath.h"
#include "wire/datetime.h"
#include "wire/jobrecord.h"

namespace qm::server {

std::string DateTimeText(const DateTime& t);  // "2024-03-07 02:00:00"

// Where a job's log lies, the place the console's log viewer reads: the job's volume (SYS:
// when it is "*") and starting path, or SYS:\QM for the file access monitoring job on
// every volume; then the job's log file name.
struct LogLocation {
    std::string volume;                  // "SYS:"
    std::vector<std::string> directory;  // DOS components below the volume root
    std::string fileName;
    std::string DosText() const;         // "SYS:\QM\QMACCESS.LOG"
};
LogLocation LogLocationOf(const JobRecord& job);

// A log file name is one plain DOS name: no path, drive or wildcard characters.
bool IsValidLogFileName(std::string_view name);

enum class LogDeletion { kDeleted, kNotThere, kRefused };
// Whether the file found at a log's place may be deleted (the NLM wrote it).
using LogDeletionCheck = std::function<bool(int dirFd, const std::string& name)>;
// Deletes the log at its place, never following a link nor leaving the volume. kNotThere:
// the volume, a directory or the file does not exist; kRefused: the name or the path is
// refused, the entry is not a plain file, the check refuses it, or the unlink failed
// (error says why).
LogDeletion DeleteLogFile(const VolumeMap& volumes, const LogLocation& where, const LogDeletionCheck& mayDelete,
                          std::string& error);

// What the NLM knows of the files it writes on a volume (logs, message files), so that it
// writes no file it did not make: an existing file is appended to or started anew only
// when it has one link and wroteIt says the NLM wrote it there; otherwise it is left as
// it is (kNotWrittenHere, kMoreThanOneLink) and only a file made anew is written.
struct OwnFileHooks {
    std::function<bool(int fd)> wroteIt;  // empty: no existing file is written
    std::function<void(int fd)> opened;   // after each open of a file that is then written
    std::function<void(int fd)> written;  // after each line written to it
};
inline constexpr std::string_view kNotWrittenHere = "a file this NLM did not write is there";
inline constexpr std::string_view kMoreThanOneLink = "a file with more than one link is there";

class JobLog {
public:
    static constexpr std::size_t kMaxLine = 255;

    // Opens (append) or starts anew the file dosName in a directory, made anew when it is
    // not there, an existing one only as the hooks allow; false with the reason.
    bool Open(int dirFd, std::string_view dosName, bool append, std::string& error);
    // A log that only forwards its lines, "job NAME: line", to qmserver's own log (a job
    // whose log can't be had); without it, to standard error.
    void OpenToStandardError(std::string_view jobDescription, std::function<void(const std::string&)> forward = {});
    // Whether the file is the one this log writes (a job never scans its own log).
    bool Holds(const struct stat& file) const;
    // The device and inode of the file it writes now, for many files at once: nothing when
    // it writes none.
    std::optional<std::pair<dev_t, ino_t>> Identity() const;

    // A log deleted while it is open (the console deletes logs through the NLM) is made
    // anew at its place by the next line, so no line goes to a file nobody can see.
    void Line(std::string_view text);
    // Several lines in one write (a directory's files taken from the record).
    void Lines(const std::vector<std::string>& texts);
    void Header(std::string_view description, const DateTime& start);
    // A find of this log's job, told to the hook (qmserver's own log) besides the line the
    // scan writes here. Set the hook before the scan.
    void Found(std::string_view dosPath, std::string_view signature) const {
        if (whenFound_) whenFound_(dosPath, signature);
    }
    void WhenFound(std::function<void(std::string_view dosPath, std::string_view signature)> hook) {
        whenFound_ = std::move(hook);
    }
    // Set before Open: which existing file at the log's place is the NLM's own, and what
    // to tell after each open (the first one, and a log made anew after it was deleted)
    // and each line.
    void Hooks(OwnFileHooks hooks) {
        std::lock_guard lock(mutex_);
        hooks_ = std::move(hooks);
    }
    void Close();

private:
    mutable std::mutex mutex_;
    UniqueFd file_;
    UniqueFd directory_;
    std::string name_;
    bool toStandardError_ = false;
    std::string description_;
    OwnFileHooks hooks_;
    std::function<void(const std::string&)> forward_;
    std::function<void(std::string_view, std::string_view)> whenFound_;
};

// Opens a file of the job's walk to read (with O_NOATIME where this user may, when
// keepAccessTime): only a regular file, never a wait. Why it can't (but for a file gone
// meanwhile) is a line of the log.
UniqueFd OpenToRead(JobLog& log, int dirFd, const std::string& name, const std::string& dosPath, struct stat& info,
                    bool keepAccessTime = false);

// Appends a line to the message file SYS:\MAIL\<recipient>.MSG below a volume root,
// made anew when it is not there, an existing one only as the hooks allow. A recipient
// whose name holds a path or device character is refused (false, the reason), so no name
// reaches outside the MAIL directory.
bool AppendMessage(int sysRootFd, std::string_view recipient, std::string_view line, std::string& error,
                   const OwnFileHooks& hooks = {});

}  // namespace qm::server
