#include "server/joblog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/confinedpath.h"
#include "server/regularfile.h"
#include "server/statefile.h"
#include "server/wildcard.h"

namespace qm::server {

namespace {

std::string DosLine(std::string_view text) {
    // The cut comes before the line end is added: a text of 300 characters becomes 255 plus CR LF,
    // 257 bytes in the file.
    std::string line(text.substr(0, JobLog::kMaxLine));
    // A line end inside the text would break the viewer's line count.
    for (char& c : line)
        if (c == '\r' || c == '\n') c = ' ';
    line += "\r\n";
    return line;
}

// An entry already in the directory is opened under the spelling FindEntry returns; only a new
// file gets the upper-case name. Without append, O_TRUNC empties an existing file.
UniqueFd OpenForAppend(int dirFd, std::string_view dosName, bool append, std::string& error) {
    auto existing = FindEntry(dirFd, dosName);
    std::string name = existing ? *existing : UpperDos(dosName);
    // Later lines of a new log still go to its end.
    struct stat info {};
    return OpenRegularFile(dirFd, name, O_WRONLY | O_CREAT | O_APPEND | (append ? 0 : O_TRUNC), info, error);
}

// The dot is among the refused characters, so this takes a bare stem: "QMACCESS" passes,
// "QMACCESS.LOG" does not. The unsigned cast keeps bytes from 0x80 up from counting as negative
// and so as control characters.
bool IsSafeFileNamePart(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || std::strchr("\\/:.*?\"<>|", c) != nullptr) return false;
    }
    return true;
}

}  // namespace

std::string DateTimeText(const DateTime& t) {
    char text[48];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", unsigned{t.year}, unsigned{t.month},
                  unsigned{t.day}, unsigned{t.hour}, unsigned{t.minute}, unsigned{t.second});
    return text;
}

std::string LogLocation::DosText() const {
    std::string text = DosPathText(volume, directory);
    if (text.back() != '\\') text += '\\';
    return text + fileName;
}

LogLocation LogLocationOf(const JobRecord& job) {
    LogLocation where;
    const std::string volume = WireText(job.Volume());
    // SYS:\QM needs both conditions: a "*" job that does not monitor access logs to its own
    // starting path on SYS:, and a monitoring job on a named volume to its path there.
    const bool everyVolume = volume == "*";
    where.volume = everyVolume ? std::string("SYS:") : NormalVolumeName(volume);
    where.directory = everyVolume && job.IsAccessMonitoringJob() ? std::vector<std::string>{"QM"}
                                                                 : SplitDosPath(WireText(job.StartPath()));
    where.fileName = WireText(job.LogFile());
    return where;
}

// The part before the last dot must be a bare stem, so "A.B.LOG" (stem "A.B") and ".LOG" (empty
// stem) are refused. Without a dot, rfind gives npos and the whole name is the stem. The other two
// tests also cover the extension.
bool IsValidLogFileName(std::string_view name) {
    return IsSafeFileNamePart(name.substr(0, name.rfind('.'))) && !host::HasControlCharacter(name) &&
           name.find_first_of("\\/:*?\"<>|") == std::string_view::npos;
}

LogDeletion DeleteLogFile(const VolumeMap& volumes, const LogLocation& where, const LogDeletionCheck& mayDelete,
                          std::string& error) {
    if (where.fileName.empty()) {
        error = "the job has no log file";
        return LogDeletion::kNotThere;
    }
    if (!IsValidLogFileName(where.fileName)) {
        error = "log file name refused";
        return LogDeletion::kRefused;
    }
    UniqueFd root = OpenVolumeRoot(volumes, where.volume, error);
    if (!root.Valid()) return LogDeletion::kNotThere;
    UniqueFd dir = OpenDirectoryBelow(root.Get(), where.directory, false, error);
    // The two outcomes are told apart by the exact error text of OpenDirectoryBelow; rewording
    // that message would turn a missing directory into a refusal.
    if (!dir.Valid()) return error == "directory not found" ? LogDeletion::kNotThere : LogDeletion::kRefused;
    auto name = FindEntry(dir.Get(), where.fileName);
    if (!name) {
        error = "no such file";
        return LogDeletion::kNotThere;
    }
    struct stat info {};
    // The entry itself is examined, not what it points to, so a symbolic link fails the S_ISREG
    // test here.
    if (::fstatat(dir.Get(), name->c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) {
        error = "not a plain file";
        return LogDeletion::kRefused;
    }
    // mayDelete is called without a test for an empty function, so the caller must supply one. It
    // sees the name as it stands on disk, after the entry proved to be a regular file.
    if (!mayDelete(dir.Get(), *name)) {
        error = "not a log this NLM wrote";
        return LogDeletion::kRefused;
    }
    if (::unlinkat(dir.Get(), name->c_str(), 0) != 0) {
        error = std::strerror(errno);
        return LogDeletion::kRefused;
    }
    return LogDeletion::kDeleted;
}

bool JobLog::Open(int dirFd, std::string_view dosName, bool append, std::string& error) {
    std::lock_guard lock(mutex_);
    // Checked before any member changes, so a refused name leaves a log that is already open as it
    // was.
    if (!IsValidLogFileName(dosName)) {
        error = "log file name refused";
        return false;
    }
    file_ = OpenForAppend(dirFd, dosName, append, error);
    toStandardError_ = false;
    // A descriptor of the log's own: the caller may close dirFd, and Line can still make the file
    // anew in the same directory.
    directory_ = UniqueFd(::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    name_ = std::string(dosName);
    // The hook runs with mutex_ held, which is not recursive: a hook that calls Line, IsOpen or
    // Close on this log would deadlock. The same holds for whenWritten_.
    if (file_.Valid() && whenOpened_) whenOpened_(file_.Get());
    return file_.Valid();
}

void JobLog::OpenToStandardError(std::string_view jobDescription, std::function<void(const std::string&)> forward) {
    std::lock_guard lock(mutex_);
    file_ = UniqueFd();
    directory_ = UniqueFd();
    toStandardError_ = true;
    description_ = jobDescription;
    forward_ = std::move(forward);
}

void JobLog::Line(std::string_view text) {
    std::lock_guard lock(mutex_);
    struct stat info {};
    if (file_.Valid() && directory_.Valid() && ::fstat(file_.Get(), &info) == 0 && info.st_nlink == 0) {
        std::string error;
        file_ = OpenForAppend(directory_.Get(), name_, true, error);
        if (file_.Valid() && whenOpened_) whenOpened_(file_.Get());
    }
    if (file_.Valid()) {
        WriteAll(file_.Get(), DosLine(text));
        if (whenWritten_) whenWritten_(file_.Get());
    } else if (toStandardError_) {
        const std::string line = "job " + description_ + ": " + std::string(text.substr(0, kMaxLine));
        if (forward_) forward_(line);
        else WriteAll(2, "qmserver: " + line + "\n");
    }
}

bool JobLog::Holds(const struct stat& file) const {
    std::lock_guard lock(mutex_);
    struct stat info {};
    // Inode numbers are unique only within one device, so both must match. With no file open the
    // answer is false.
    return file_.Valid() && ::fstat(file_.Get(), &info) == 0 && info.st_dev == file.st_dev &&
           info.st_ino == file.st_ino;
}

void JobLog::Close() {
    std::lock_guard lock(mutex_);
    file_ = UniqueFd();
    directory_ = UniqueFd();
}

// Takes no lock itself, because Line locks the mutex and a second lock by the same thread would
// deadlock.
void JobLog::Header(std::string_view description, const DateTime& start) {
    Line("Quillmar NLM job \"" + std::string(description) + "\" started " + DateTimeText(start));
}

bool AppendMessage(int sysRootFd, std::string_view recipient, std::string_view line, std::string& error,
                   const std::function<void(int fd)>& written) {
    // Tested before the extension is added, so a recipient can't bring a dot of its own: "bob"
    // becomes BOB.MSG, "bob.x" is refused.
    if (!IsSafeFileNamePart(recipient)) {
        error = "recipient name refused: \"" + std::string(recipient) + "\"";
        return false;
    }
    UniqueFd mail = OpenDirectoryBelow(sysRootFd, {"MAIL"}, true, error);
    if (!mail.Valid()) return false;
    UniqueFd file = OpenForAppend(mail.Get(), UpperDos(recipient) + ".MSG", true, error);
    if (!file.Valid()) return false;
    if (!WriteAll(file.Get(), DosLine(line))) {
        error = std::strerror(errno);
        return false;
    }
    if (written) written(file.Get());
    return true;
}

}  // namespace qm::server
