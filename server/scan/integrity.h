#pragma once
// The integrity data of one directory: the hidden file ".QMINTEG" in it, a text file with
// the line "QMINTEG 1" and then one line per file:
//   <SHA-256 in 64 hex digits> <size> <modification seconds>.<nanoseconds> <name>
// The name runs to the end of the line; bytes below 21h, '%' and bytes from 7Fh on are
// written as %XX. Marking writes the file anew (temporary file + rename), checking
// compares the directory with it, deleting removes it.
#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/scan/ownfiles.h"
#include "server/base/sha256.h"

namespace qm::server {

struct IntegrityEntry {
    std::string name;
    std::uint64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    Sha256::Digest digest{};
    friend bool operator==(const IntegrityEntry&, const IntegrityEntry&) = default;
};

class IntegrityData {
public:
    static constexpr std::string_view kFileName = ".QMINTEG";

    // The entries of a directory's integrity file, or none when it has none (or when it
    // is damaged: a damaged file counts as no data, and the check then reports every
    // file as new).
    static std::optional<std::vector<IntegrityEntry>> Read(int dirFd);
    // Only regular files are read or written: a device, FIFO or socket under either name
    // counts as no data, or fails the write (error says why). The temporary file is made
    // anew; while it is written it is held in ownFiles (when given), so no scan takes it.
    static bool Write(int dirFd, const std::vector<IntegrityEntry>& entries, std::string& error,
                      OwnFiles* ownFiles = nullptr);
    // True when the file is gone afterwards (also when there was none).
    static bool Remove(int dirFd);
    // Size, modification time and digest of an open file (its status as opened); none
    // when it can't be read (errno says why).
    static std::optional<IntegrityEntry> Measure(int fd, const struct stat& info, const std::string& name);

    static std::string Format(const std::vector<IntegrityEntry>& entries);
    static std::optional<std::vector<IntegrityEntry>> Parse(std::string_view text);
};

}  // namespace qm::server
