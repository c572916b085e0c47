/*
 * Keeps a bounded memory of file states and, apart from it, the files held under temporary names,
 * both behind one mutex. Note and NoteAt read a status and hand it to Add; Holds compares the
 * whole state, so a new change time alone makes it miss.
 */
#include "server/scan/ownfiles.h"

#include <fcntl.h>

namespace qm::server {

OwnFiles::State OwnFiles::StateOf(const struct stat& info) {
    return {info.st_dev, info.st_ino, info.st_size, info.st_mtim.tv_sec, info.st_mtim.tv_nsec, info.st_ctim.tv_sec,
            info.st_ctim.tv_nsec};
}

void OwnFiles::Note(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) == 0) Add(info);
}

void OwnFiles::NoteAt(int dirFd, const std::string& name) {
    struct stat info {};
    if (::fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) Add(info);
}

void OwnFiles::Add(const struct stat& info) {
    const State state = StateOf(info);
    std::lock_guard lock(mutex_);
    // A state already known keeps its old place in the queue, so set and queue hold the same
    // states and the eviction below takes one from both.
    if (!states_.insert(state).second) return;
    order_.push_back(state);
    if (order_.size() > kCapacity) {
        states_.erase(order_.front());
        order_.pop_front();
    }
}

bool OwnFiles::Holds(const struct stat& info) const {
    std::lock_guard lock(mutex_);
    return states_.count(StateOf(info)) != 0;
}

OwnFiles::Temporary::Temporary(OwnFiles& owner, const struct stat& info)
    : owner_(owner), file_(info.st_dev, info.st_ino) {
    std::lock_guard lock(owner_.mutex_);
    owner_.temporaries_.insert(file_);
}

OwnFiles::Temporary::~Temporary() {
    std::lock_guard lock(owner_.mutex_);
    // Erased by iterator: by value, each equal entry would go, and a file held by two objects
    // would lose its mark with the first.
    owner_.temporaries_.erase(owner_.temporaries_.find(file_));
}

bool OwnFiles::IsTemporary(const struct stat& info) const {
    std::lock_guard lock(mutex_);
    return temporaries_.count({info.st_dev, info.st_ino}) != 0;
}

}  // namespace qm::server
