#pragma once
// The NLM's state files are written whole: to a temporary file beside the file (its name
// + ".tmp"), synced, then renamed over it, and the directory synced, so a crash leaves the
// old file or the new one, never a mix. A failure removes the temporary file.
#include <string>
#include <string_view>

namespace qm::server {

// False with the reason (the path and the system's text).
bool WriteFileWhole(const std::string& path, std::string_view bytes, std::string& error);
// Makes a new or renamed entry of the directory last across a crash.
void SyncDirectory(const std::string& directory);
// Writes all of the bytes to a descriptor, through short writes and interruptions.
bool WriteAll(int fd, std::string_view bytes);

}  // namespace qm::server
