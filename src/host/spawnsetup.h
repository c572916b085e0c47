#pragma once
// What a child started with posix_spawn gets before it runs: its descriptors, its
// directory, its signals and its process group. The console's programs and printer
// commands and the server's engine process are started through these.
#include <signal.h>
#include <spawn.h>

#include <string>

namespace qm::host {

// The attributes of a spawn: nothing blocked, the given signals at their default (the
// parent's handlers and mask are not the child's) and, where asked, a process group of
// its own.
class SpawnAttributes {
public:
    SpawnAttributes();
    ~SpawnAttributes();
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    bool Set(const sigset_t& defaults, bool ownProcessGroup);
    // Every signal at its default.
    bool SetAllDefault(bool ownProcessGroup);
    posix_spawnattr_t* get() { return &attributes_; }

private:
    posix_spawnattr_t attributes_{};
    bool ok_ = false;
};

// The file actions of a spawn, run in the child in the order they were added.
class SpawnFileActions {
public:
    SpawnFileActions();
    ~SpawnFileActions();
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;

    bool Open(int fd, const std::string& path, int flags);
    bool Duplicate(int from, int to);
    bool ChangeDirectory(const std::string& path);
    // The child's process group becomes the foreground of this terminal before it runs.
    bool TakeTerminal(int fd);
    bool ok() const { return ok_; }
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
    bool ok_ = false;
};

}  // namespace qm::host
