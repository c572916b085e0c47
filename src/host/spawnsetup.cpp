/*
 * Wraps the attribute and file action objects of posix_spawn so that they are destroyed exactly
 * when their initialisation succeeded. The ok_ flag records that success, and every setter answers
 * false without touching the object when it is unset.
 */
#include "host/spawnsetup.h"

namespace qm::host {

SpawnAttributes::SpawnAttributes() { ok_ = posix_spawnattr_init(&attributes_) == 0; }

SpawnAttributes::~SpawnAttributes() {
    if (ok_) posix_spawnattr_destroy(&attributes_);
}

bool SpawnAttributes::Set(const sigset_t& defaults, bool ownProcessGroup) {
    sigset_t none;
    sigemptyset(&none);
    // The library applies the signal sets and the group only when their flags are set, so each
    // value below needs its flag here. Group 0 makes the child leader of a new group numbered by
    // its own process ID.
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (ownProcessGroup) flags |= POSIX_SPAWN_SETPGROUP;
    return ok_ && (!ownProcessGroup || posix_spawnattr_setpgroup(&attributes_, 0) == 0) &&
           posix_spawnattr_setsigdefault(&attributes_, &defaults) == 0 &&
           posix_spawnattr_setsigmask(&attributes_, &none) == 0 && posix_spawnattr_setflags(&attributes_, flags) == 0;
}

bool SpawnAttributes::SetAllDefault(bool ownProcessGroup) {
    sigset_t all;
    sigfillset(&all);
    return Set(all, ownProcessGroup);
}

SpawnFileActions::SpawnFileActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }

SpawnFileActions::~SpawnFileActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
}

// The library copies the path, so the string need not outlive this call.
bool SpawnFileActions::Open(int fd, const std::string& path, int flags) {
    return ok_ && posix_spawn_file_actions_addopen(&actions_, fd, path.c_str(), flags, 0) == 0;
}

bool SpawnFileActions::Duplicate(int from, int to) {
    return ok_ && posix_spawn_file_actions_adddup2(&actions_, from, to) == 0;
}

bool SpawnFileActions::ChangeDirectory(const std::string& path) {
    return ok_ && posix_spawn_file_actions_addchdir_np(&actions_, path.c_str()) == 0;
}

bool SpawnFileActions::TakeTerminal(int fd) {
    return ok_ && posix_spawn_file_actions_addtcsetpgrp_np(&actions_, fd) == 0;
}

}  // namespace qm::host
