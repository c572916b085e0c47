#pragma once
// The logs this NLM has written: each at its place (the DOS path of LogLocationOf, upper
// case) with the identity (device and inode) of the file it wrote there. Delete-log
// removes a file only when it is the one remembered at its place, so a record naming any
// other file (a program, another job's log, a file put there since) deletes nothing. Kept
// in LOGS.QMS of the state directory, so it holds across restarts. Used from the job
// threads and the server's loop at once.
#include <sys/types.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace qm::server {

class WrittenLogs {
public:
    static constexpr const char* kFileName = "LOGS.QMS";
    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
        bool operator==(const Identity&) const = default;
    };

    explicit WrittenLogs(std::string filePath);  // empty path: kept in memory only
    // Reads the file; a missing file remembers nothing. False when it is damaged (what
    // could be read is kept).
    bool Load();
    // Drops the places whose file is no longer the one remembered (stillThere says).
    void Prune(const std::function<bool(const std::string& place, const Identity&)>& stillThere);

    // The log at this place is now the open file fd.
    void Remember(const std::string& place, int fd);
    bool Wrote(const std::string& place, const Identity& file) const;
    void Forget(const std::string& place);

private:
    // With the mutex held; a failure is logged, the old file stays whole.
    void Save() const;

    std::string filePath_;
    mutable std::mutex mutex_;
    std::map<std::string, Identity> logs_;
};

}  // namespace qm::server
