#pragma once
// The entries of an open directory, read through a descriptor of their own, so the one
// given keeps its place. A symbolic link is neither a file nor a directory here, so a walk
// that takes these never follows one.
#include <optional>
#include <string>
#include <vector>

namespace qm::server {

struct DirectoryEntry {
    std::string name;
    bool isDirectory = false;
    // Anything but a directory or a symbolic link: whether it is a regular file is checked
    // when it is opened.
    bool isFile = false;
};

// Every entry but "." and "..", in name order; nothing when the directory can't be read
// (errno says why).
std::optional<std::vector<DirectoryEntry>> ListDirectory(int dirFd);

}  // namespace qm::server
