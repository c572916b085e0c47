#pragma once
// The logs and message files this NLM has written: each at its place (the DOS path of
// LogLocationOf, or SYS:\MAIL\<NAME>.MSG, upper case) with the identity (device, inode
// and birth time) of the file it wrote there. An existing file is written again only when
// it is the one remembered at its place, and delete-log removes a file only when it is
// the log remembered there, so a record naming any other file (a program, another job's
// log, a message file, a file put there since) neither writes nor deletes it. Kept in
// LOGS.QMS of the state directory, so it holds across restarts. Used from the job threads
// and the server's loop at once.
#include <sys/types.h>

#include <cstdint>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace qm::server {

class WrittenLogs {
public:
    static constexpr const char* kFileName = "LOGS.QMS";
    enum class Kind { kLog, kMessage };
    // An inode number is given again to the next new file once its file is gone, so the
    // birth time and the inode's generation tell a file put in the place of a deleted log
    // from that log (0 where the file system keeps none). No identity matches nothing.
    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
        std::int64_t bornSeconds = 0;
        std::uint32_t bornNanoseconds = 0;
        std::uint32_t generation = 0;
        bool operator==(const Identity&) const = default;
    };
    static std::optional<Identity> IdentityOf(int fd);
    static std::optional<Identity> IdentityAt(int dirFd, const std::string& name);  // not following a link

    explicit WrittenLogs(std::string filePath);  // empty path: kept in memory only
    // Reads the file; a missing file remembers nothing. False, with why, when it can't be
    // read (nothing is remembered) or is damaged (what could be read is kept).
    bool Load(std::string& why);
    // Drops the places whose file is no longer the one remembered (stillThere says).
    void Prune(const std::function<bool(const std::string& place, const Identity&)>& stillThere);

    // The log (or message file) at this place is now the open file fd.
    void Remember(const std::string& place, int fd, Kind kind = Kind::kLog);
    bool Wrote(const std::string& place, const std::optional<Identity>& file, Kind kind = Kind::kLog) const;
    void Forget(const std::string& place);

private:
    struct Written {
        Identity file;
        Kind kind = Kind::kLog;
        bool operator==(const Written&) const = default;
    };
    // With the mutex held; a failure is logged, the old file stays whole.
    void Save() const;

    std::string filePath_;
    mutable std::mutex mutex_;
    std::map<std::string, Written> logs_;
};

}  // namespace qm::server
