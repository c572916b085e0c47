#pragma once
// qmserver's own log on standard error, one event a line: what the server does, and each
// job's start, its end with the counts and every find, besides the job's log on its volume,
// so an admin can see and alert on them where the server runs. When standard error is the
// journal's stream (JOURNAL_STREAM names its device and inode), every line begins with its
// syslog priority ("<4>"), and a find is one journal entry with fields of its own (QM_JOB,
// QM_FILE, QM_SIGNATURE) under one MESSAGE_ID for all finds; a find the journal does not
// take is a line on standard error all the same, so none is lost.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::server {

class ServerLog {
public:
    enum class Priority { kError = 3, kWarning = 4, kInfo = 6 };
    // Every find's MESSAGE_ID: journalctl MESSAGE_ID=... lists the finds of the machine.
    static constexpr std::string_view kFindMessageId = "b8a40fe78ea54bab899da944e8a2f5cb";
    // Sends one journal entry, fields "NAME=value"; true when the journal took it.
    using JournalSend = std::function<bool(const std::vector<std::string>& fields)>;

    // Lines go to the descriptor; journal: it is the journal's stream, and send (when
    // given) is how a find becomes an entry of its own.
    ServerLog(int fd, bool journal, JournalSend send = {});
    // Whether the descriptor is the stream that journalStream ("DEVICE:INODE", decimal, as
    // systemd sets JOURNAL_STREAM) names; false for null or anything else.
    static bool IsJournalStream(int fd, const char* journalStream);

    // One line, "qmserver: " and the text; control characters (a file name from a volume
    // may hold any) become %XX, so a line never splits nor forges another.
    void Line(Priority priority, std::string_view text) const;
    // The plain log that the server's parts take: info, and warning for a line that begins
    // with "warning: ".
    std::function<void(const std::string&)> Lines() const;

    void JobStarted(std::string_view job) const;
    // summary: "3 files scanned, 1 viruses found, 1 infected files left in place"; a run that
    // failed is an error.
    void JobEnded(std::string_view job, bool ok, std::string_view summary) const;
    // A warning: job, the file in DOS form and the name the engine gave.
    void Found(std::string_view job, std::string_view file, std::string_view signature) const;

private:
    int fd_;
    bool journal_;
    JournalSend send_;
};

}  // namespace qm::server
