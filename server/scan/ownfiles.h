#pragma once
// The files the NLM itself has just written, moved or renamed (its logs, the message
// files, files it moved or rewrote), each as it was right after the NLM was done with
// it: device, inode, size, modification and change time. The file access monitoring
// passes over an event whose file is still in such a state, so the NLM never scans its
// own work and never acts on a file twice; a file changed since (by anyone) has another
// change time and is scanned. Bounded: the oldest are forgotten first. Used from the job
// threads and the monitoring's thread at once.
#include <sys/stat.h>

#include <cstddef>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <utility>

namespace qm::server {

//
// Besides, the files the NLM holds under a temporary name of its own right now (a cleaned
// copy before it takes a file's place, an infected file put aside to be erased, integrity
// data being written), by device and inode: a scan passes over these and no others, so a
// file that only bears such a name (".QMSCAN.GAME.EXE") is scanned as any.
class OwnFiles {
public:
    static constexpr std::size_t kCapacity = 4096;

    // The open file fd as it is now.
    void Note(int fd);
    // The entry name of a directory as it is now (not following a link).
    void NoteAt(int dirFd, const std::string& name);
    // Whether a file in this state is one the NLM left so.
    bool Holds(const struct stat& info) const;

    // A file held under a temporary name while the object lives.
    class Temporary {
    public:
        Temporary(OwnFiles& owner, const struct stat& info);
        ~Temporary();
        Temporary(const Temporary&) = delete;
        Temporary& operator=(const Temporary&) = delete;

    private:
        OwnFiles& owner_;
        std::pair<dev_t, ino_t> file_;
    };
    bool IsTemporary(const struct stat& info) const;

private:
    using State = std::tuple<dev_t, ino_t, off_t, long, long, long, long>;
    static State StateOf(const struct stat& info);
    void Add(const struct stat& info);

    mutable std::mutex mutex_;
    std::set<State> states_;
    std::deque<State> order_;  // oldest first
    std::multiset<std::pair<dev_t, ino_t>> temporaries_;
};

}  // namespace qm::server
