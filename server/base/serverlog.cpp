/*
 * Turns server events into lines on one descriptor, each built whole in Line and written through
 * WriteAll. JobStarted, JobEnded and Found put together the text and choose the priority. When the
 * journal is in use, Found first offers a find to the send function as an entry with fields, and
 * falls back to Line when no such function was given or it reports false.
 */
#include "server/base/serverlog.h"

#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>

#include "server/base/percentescape.h"
#include "server/base/statefile.h"

namespace qm::server {

namespace {

std::string Quoted(std::string_view job) { return "job \"" + std::string(job) + "\""; }

std::string Printable(std::string_view text) { return EscapeControlCharacters(text); }

}  // namespace

ServerLog::ServerLog(int fd, bool journal, JournalSend send) : fd_(fd), journal_(journal), send_(std::move(send)) {}

bool ServerLog::IsJournalStream(int fd, const char* journalStream) {
    if (journalStream == nullptr) return false;
    std::uintmax_t device = 0, inode = 0;
    // %n records where the parse stopped, so text behind the two numbers is refused: for "8:42x"
    // end is 4, and the character there is not the end of the string.
    int end = 0;
    if (std::sscanf(journalStream, "%" SCNuMAX ":%" SCNuMAX "%n", &device, &inode, &end) != 2 ||
        journalStream[end] != '\0')
        return false;
    struct stat status {};
    return ::fstat(fd, &status) == 0 && status.st_dev == device && status.st_ino == inode;
}

void ServerLog::Line(Priority priority, std::string_view text) const {
    std::string line;
    if (journal_) line = "<" + std::to_string(static_cast<int>(priority)) + ">";
    line += "qmserver: ";
    // The newline is added after the escaping, which would otherwise turn it into %XX.
    line += Printable(text) + "\n";
    WriteAll(fd_, line);  // one write a line: lines of several threads never mix
}

std::function<void(const std::string&)> ServerLog::Lines() const {
    // The function holds this object's pointer, so the log must outlive every part that was given
    // it.
    return [this](const std::string& line) {
        Line(line.rfind("warning: ", 0) == 0 ? Priority::kWarning : Priority::kInfo, line);
    };
}

void ServerLog::JobStarted(std::string_view job) const { Line(Priority::kInfo, Quoted(job) + " started"); }

void ServerLog::JobEnded(std::string_view job, bool ok, std::string_view summary) const {
    Line(ok ? Priority::kInfo : Priority::kError,
         Quoted(job) + (ok ? " finished: " : " failed: ") + std::string(summary));
}

void ServerLog::Found(std::string_view job, std::string_view file, std::string_view signature) const {
    const std::string message = Quoted(job) + ": " + std::string(file) + " infected with " + std::string(signature);
    if (journal_ && send_) {
        const std::vector<std::string> fields{
            "MESSAGE=qmserver: " + Printable(message),
            "PRIORITY=" + std::to_string(static_cast<int>(Priority::kWarning)),
            "MESSAGE_ID=" + std::string(kFindMessageId),
            "QM_JOB=" + std::string(job),
            "QM_FILE=" + std::string(file),
            "QM_SIGNATURE=" + std::string(signature),
            "SYSLOG_IDENTIFIER=qmserver",
        };
        if (send_(fields)) return;
    }
    Line(Priority::kWarning, message);
}

}  // namespace qm::server
