#pragma once
// The scan engine's scratch directory. The engine library unpacks what it looks into
// (archives, compressed files) into a directory it makes for each scan and removes at the
// scan's end; a server killed during a scan leaves that directory behind. So the server
// gives the engine a directory of its own and clears it at every start:
// - the description's `scratch DIR`, else with a state directory STATE/scratch, made (0700)
//   when missing and emptied at the start, so what a killed server left goes at the next
//   start; where that is a sticky directory writable by all and not this user's (the tmpfs
//   the service's unit mounts there), a directory "qmserver" of this user's inside it;
// - without one nothing survives a restart anyway: a private directory made now under
//   $TMPDIR (or /tmp), removed with this object when the server ends. It is held locked
//   while the server runs, so the private directories that no server holds (a kill -9 left
//   them) are found and removed when the next one is made; another running server's never.
#include <string>

#include "host/uniquefd.h"

namespace qm::server {

class ScratchDirectory {
public:
    static constexpr const char* kName = "scratch";
    static constexpr const char* kOwnName = "qmserver";

    explicit ScratchDirectory(const std::string& stateDirectory, const std::string& scratchDirectory = "");
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::string& Path() const { return path_; }
    // Before the first scan: STATE/scratch made when missing and emptied. False with why
    // ("PATH: not a directory") when it is no directory of this user, or when it, or the
    // private directory, can't be made, or an entry in it can't be removed.
    bool Prepare(std::string& error);

private:
    std::string path_;
    bool isPrivate_ = false;
    int madeError_ = 0;  // errno of a private directory that could not be made
    host::UniqueFd lock_;  // the private directory, locked while this server runs
};

// Removes every entry inside the open directory, a directory with everything it holds.
// A link is removed itself, never followed. False with the entry that would not go
// ("NAME: why", NAME below the directory).
bool EmptyDirectory(int dirFd, std::string& error);

}  // namespace qm::server
