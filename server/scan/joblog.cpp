/*
 * Writes a job's lines to its log file, to standard error or to a forwarding function, and also
 * deletes old logs and appends messages to recipients' files. Log and message files are opened by
 * OpenOwnFile, which asks the wroteIt hook about a file already there; the opened and written
 * hooks then follow each opening and writing. A JobLog guards its descriptors with mutex_, so
 * several threads can log at once. Lines does the writing for Line and Header, and reopens a log
 * that was deleted while in use.
 */
#include "server/scan/joblog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/confinedpath.h"
#include "server/base/percentescape.h"
#include "server/scan/regularfile.h"
#include "server/base/statefile.h"
#include "server/scan/wildcard.h"

namespace qm::server {

namespace {

// The text with its control characters as %XX (a line end inside it would break the
// viewer's line count, an escape sequence would reach whoever shows the log), cut to the
// longest line, never inside a %XX.
std::string LogText(std::string_view text) {
    std::string line = EscapeControlCharacters(text);
    // The limit applies to the escaped text, since escaping makes it longer.
    if (line.size() > JobLog::kMaxLine) {
        std::size_t cut = JobLog::kMaxLine;
        // With a limit of 100, a '%' at 98 would need positions 98 to 100 but only 99 is kept: 98
        // + 3 > 100, so the cut moves to 98. A '%' at 97 just fits.
        const std::size_t percent = line.rfind('%', cut);
        if (percent != std::string::npos && percent + 3 > cut) cut = percent;
        line.resize(cut);
    }
    return line;
}

// The line end is added after escaping and cutting, so it stays intact and comes on top of
// kMaxLine.
std::string DosLine(std::string_view text) { return LogText(text) + "\r\n"; }

// A file of the NLM's own in a directory, opened to append to (later lines of a log
// started anew still go to its end): made anew when it is not there, an existing one
// only when it has one link and is the one the NLM wrote there (a hard link would carry
// the lines to a file elsewhere, any other file is someone's), cut first unless append.
UniqueFd OpenOwnFile(int dirFd, std::string_view dosName, bool append, const std::function<bool(int fd)>& wroteIt,
                     std::string& error) {
    const auto existing = FindEntry(dirFd, dosName);
    // An existing file keeps the spelling found in the directory; a new one gets the upper-case
    // name.
    const std::string name = existing ? *existing : UpperDos(dosName);
    if (!existing) {
        constexpr int kMakeAnew = O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
        UniqueFd made(::openat(dirFd, name.c_str(), kMakeAnew, 0644));
        if (made.Valid()) return made;
        if (errno != EEXIST) {
            error = std::strerror(errno);
            return made;
        }
        // A file took the name meanwhile: it is judged as one that was there.
    }
    struct stat info {};
    // Opened without O_TRUNC: the file must stay whole until the checks below have passed.
    UniqueFd fd = OpenRegularFile(dirFd, name, O_WRONLY | O_APPEND, info, error);
    if (!fd.Valid()) return fd;
    if (info.st_nlink != 1) {
        error = kMoreThanOneLink;
        return {};
    }
    // Without the hook no existing file can be shown to be the NLM's, so each is refused.
    if (!wroteIt || !wroteIt(fd.Get())) {
        error = kNotWrittenHere;
        return {};
    }
    if (!append && ::ftruncate(fd.Get(), 0) != 0) {
        error = std::strerror(errno);
        return {};
    }
    return fd;
}

// A dot is refused as well, so this takes a name without its extension: "SCAN" passes, "SCAN.LOG"
// does not.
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

std::string LogLocation::DosText() const { return JoinDos(DosPathText(volume, directory), fileName); }

LogLocation LogLocationOf(const JobRecord& job) {
    LogLocation where;
    const std::string volume = WireText(job.Volume());
    // A job on "*" has no single volume, so its log goes to SYS:, in the QM directory for access
    // monitoring and otherwise in the job's start path.
    const bool everyVolume = volume == "*";
    where.volume = everyVolume ? std::string("SYS:") : NormalVolumeName(volume);
    where.directory = everyVolume && job.IsAccessMonitoringJob() ? std::vector<std::string>{"QM"}
                                                                 : SplitDosPath(WireText(job.StartPath()));
    where.fileName = WireText(job.LogFile());
    return where;
}

bool IsValidLogFileName(std::string_view name) {
    // Only the part before the last dot must pass the strict check: "SCAN.LOG" is judged by
    // "SCAN", and a name without a dot as a whole. "A.B.LOG" fails for the dot in "A.B", ".LOG"
    // for its empty first part. The other two checks cover the extension too.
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
    // A volume that can't be opened counts as kNotThere, not as a refusal.
    UniqueFd root = OpenVolumeRoot(volumes, where.volume, error);
    if (!root.Valid()) return LogDeletion::kNotThere;
    UniqueFd dir = OpenDirectoryBelow(root.Get(), where.directory, false, error);
    // Told apart by the exact error text of OpenDirectoryBelow: if that wording changes, a missing
    // directory is reported as kRefused.
    if (!dir.Valid()) return error == "directory not found" ? LogDeletion::kNotThere : LogDeletion::kRefused;
    auto name = FindEntry(dir.Get(), where.fileName);
    if (!name) {
        error = "no such file";
        return LogDeletion::kNotThere;
    }
    struct stat info {};
    // Links are not followed, so a link under the log's name is refused rather than judged by its
    // target.
    if (::fstatat(dir.Get(), name->c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) {
        error = "not a plain file";
        return LogDeletion::kRefused;
    }
    // Asked only once the entry is known to be a regular file, and with its name as found in the
    // directory, not as the job spells it.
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
    // A refused name returns before anything changes: a log that is already open stays in use.
    if (!IsValidLogFileName(dosName)) {
        error = "log file name refused";
        return false;
    }
    file_ = OpenOwnFile(dirFd, dosName, append, hooks_.wroteIt, error);
    // Cleared even when the opening failed, so the lines of such a job don't turn up on standard
    // error.
    toStandardError_ = false;
    // A descriptor of its own, so Lines can reopen the log after the caller has closed dirFd.
    directory_ = UniqueFd(::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    name_ = std::string(dosName);
    if (file_.Valid() && hooks_.opened) hooks_.opened(file_.Get());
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

void JobLog::Line(std::string_view text) { Lines({std::string(text)}); }

// The lines for a file or for standard error are joined and written under one lock, so lines from
// other threads don't come between them.
void JobLog::Lines(const std::vector<std::string>& texts) {
    if (texts.empty()) return;
    // Held while the hooks and forward_ run too, so these must not wait for a thread that is
    // logging here.
    std::lock_guard lock(mutex_);
    struct stat info {};
    // No link left means the log was deleted while open, and further lines would vanish with it.
    // It is opened again under the same name, to append, so that a log found there by now is not
    // cut.
    if (file_.Valid() && directory_.Valid() && ::fstat(file_.Get(), &info) == 0 && info.st_nlink == 0) {
        std::string error;
        file_ = OpenOwnFile(directory_.Get(), name_, true, hooks_.wroteIt, error);
        if (file_.Valid() && hooks_.opened) hooks_.opened(file_.Get());
    }
    if (!file_.Valid() && toStandardError_ && forward_) {
        // Into qmserver's own log, which gives each line its priority.
        for (const std::string& text : texts) forward_("job " + description_ + ": " + text.substr(0, kMaxLine));
        return;
    }
    std::string bytes;
    for (const std::string& text : texts) {
        if (file_.Valid()) bytes += DosLine(text);
        else if (toStandardError_) bytes += "qmserver: job " + LogText(description_) + ": " + LogText(text) + "\n";
    }
    if (file_.Valid()) {
        WriteAll(file_.Get(), bytes);
        if (hooks_.written) hooks_.written(file_.Get());
    } else if (toStandardError_) {
        WriteAll(2, bytes);
    }
}

// Compares device and inode, so the log is recognized under any name. With no log file open the
// answer is false.
bool JobLog::Holds(const struct stat& file) const {
    const auto identity = Identity();
    return identity && identity->first == file.st_dev && identity->second == file.st_ino;
}

// Asks the descriptor each time instead of keeping the answer, because Lines may have put a new
// file in its place.
std::optional<std::pair<dev_t, ino_t>> JobLog::Identity() const {
    std::lock_guard lock(mutex_);
    struct stat info {};
    if (!file_.Valid() || ::fstat(file_.Get(), &info) != 0) return std::nullopt;
    return std::pair{info.st_dev, info.st_ino};
}

// Lines for a log file are dropped after this, while a log set to standard error goes on, as
// toStandardError_ is left alone.
void JobLog::Close() {
    std::lock_guard lock(mutex_);
    file_ = UniqueFd();
    directory_ = UniqueFd();
}

void JobLog::Header(std::string_view description, const DateTime& start) {
    Line("Quillmar NLM job \"" + std::string(description) + "\" started " + DateTimeText(start));
}

UniqueFd OpenToRead(JobLog& log, int dirFd, const std::string& name, const std::string& dosPath, struct stat& info,
                    bool keepAccessTime) {
    std::string error;
    UniqueFd fd = OpenRegularFile(dirFd, name, keepAccessTime ? O_RDONLY | O_NOATIME : O_RDONLY, info, error);
    // A file that is gone by the time it is opened is no error worth a line; the caller just gets
    // an invalid descriptor.
    if (fd.Valid() || error == kNoSuchFile) return fd;
    log.Line(dosPath + (error == kNotRegularFile ? "  skipped: " : "  can't be read: ") + error);
    return fd;
}

bool AppendMessage(int sysRootFd, std::string_view recipient, std::string_view line, std::string& error,
                   const OwnFileHooks& hooks) {
    // Keeps separators and dots out of the name, so the file lies directly in MAIL: recipient
    // "SALES" gives "SALES.MSG".
    if (!IsSafeFileNamePart(recipient)) {
        error = "recipient name refused: \"" + std::string(recipient) + "\"";
        return false;
    }
    UniqueFd mail = OpenDirectoryBelow(sysRootFd, {"MAIL"}, true, error);
    if (!mail.Valid()) return false;
    // Opened to append, so earlier messages stay; an existing file must pass the same checks as a
    // log.
    UniqueFd file = OpenOwnFile(mail.Get(), UpperDos(recipient) + ".MSG", true, hooks.wroteIt, error);
    if (!file.Valid()) return false;
    if (hooks.opened) hooks.opened(file.Get());
    if (!WriteAll(file.Get(), DosLine(line))) {
        error = std::strerror(errno);
        return false;
    }
    if (hooks.written) hooks.written(file.Get());
    return true;
}

}  // namespace qm::server
