#pragma once
// The NLM's state files (JOBS.DAT, JOBS.JNL, RESULTS.QMS, LOGS.QMS) in the state
// directory, read and written only here. Whatever may have taken a file's place (a link, a
// FIFO, a device, a file grown without end) is neither followed nor waited on nor read
// whole: a state file is read only when it is a regular file of at most
// kMaxStateFileBytes. A file is written whole: to a temporary file beside it (its name +
// ".tmp", made anew, never through a link or into a file that was there), synced, then
// renamed over it, and the directory synced, so a crash leaves the old file or the new
// one, never a mix. A failure removes the temporary file.
#include <cstdint>
#include <functional>
#include <istream>
#include <string>
#include <string_view>

#include "host/uniquefd.h"

namespace qm::server {

inline constexpr std::uint64_t kMaxStateFileBytes = 64ull << 20;

enum class StateFileRead { kRead, kMissing, kRefused };
// The whole file in bytes; kRefused with the reason ("a symbolic link, not followed", "not
// a regular file", "larger than 64 MiB", the system's text).
StateFileRead ReadStateFile(const std::string& path, std::string& bytes, std::string& error);
// A text state file for a load: true with its text (none when it is missing), or false
// with why ("can't be read: PATH: why").
bool ReadStateText(const std::string& path, std::string& text, std::string& why);
// A text state file of one record a line, each line's fields handed to takeLine, which
// says whether it could take them. False with why when the file can't be read, or when a
// line could not be taken ("is damaged; what could be read is kept": the lines taken stay).
bool ReadStateLines(const std::string& path, std::string& why,
                    const std::function<bool(std::istream& fields)>& takeLine);
// False with the reason (the path and the system's text).
bool WriteFileWhole(const std::string& path, std::string_view bytes, std::string& error);
// The state file opened to append to, when it is still the regular file of exactly `size`
// bytes and one link that the server left; nothing, with the reason, otherwise.
host::UniqueFd OpenStateFileToAppend(const std::string& path, std::uint64_t size, std::string& error);
// Makes a new or renamed entry of the directory last across a crash.
void SyncDirectory(const std::string& directory);
// Writes all of the bytes to a descriptor, through short writes and interruptions.
bool WriteAll(int fd, std::string_view bytes);

}  // namespace qm::server
