#pragma once
// Reading a description file (the workstation's, the server's): the whole text, taken
// only from a regular file and within bounds, so a device, a FIFO or a file that never
// ends is refused at once instead of being waited on or read until memory runs out.
#include <cstddef>
#include <optional>
#include <string>

namespace qm {

// No line of a description comes near this; a longer one means the file is not one.
constexpr std::size_t kDescriptionLineLimit = 4096;
constexpr std::size_t kDescriptionSizeLimit = std::size_t{1} << 20;

// The file's text, or nothing and "PATH:LINE: why" in error ("PATH: cannot be read" when
// it cannot be opened). othersMayRead, when given: whether its group or others may read the
// file that was read (a description that holds keys must be its owner's alone).
std::optional<std::string> ReadDescriptionFile(const std::string& path, std::string& error, bool* othersMayRead = nullptr);

}  // namespace qm
