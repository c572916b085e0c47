/*
 * Turns the measured state of a directory's files into text and back, and reads, replaces or
 * removes the file that holds it. Format and Parse are a pair: a change to the line layout belongs
 * in both. Read hands the file's whole text to Parse, while Write puts the text from Format under
 * a temporary name and renames it into place. Measure stands apart: it makes one entry from an
 * open file, for the caller to record or compare.
 */
#include "server/scan/integrity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "server/base/percentescape.h"
#include "server/scan/regularfile.h"

namespace qm::server {

namespace {

constexpr std::string_view kHeader = "QMINTEG 1";

// Reads from the descriptor's current offset to the end. On false, text may already hold a part,
// so the caller must drop it.
bool ReadWhole(int fd, std::string& text) {
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace

std::string IntegrityData::Format(const std::vector<IntegrityEntry>& entries) {
    std::string text(kHeader);
    text += '\n';
    for (const IntegrityEntry& e : entries) {
        // Fits the longest numbers: 20 digits of size, 20 characters of signed seconds, 9 of
        // nanoseconds (below a billion), four separators and the final zero make 54 bytes.
        char numbers[64];
        std::snprintf(numbers, sizeof numbers, " %llu %lld.%09lld ", static_cast<unsigned long long>(e.size),
                      static_cast<long long>(e.modifiedSeconds), static_cast<long long>(e.modifiedNanoseconds));
        text += Sha256::Hex(e.digest) + numbers + PercentEscape(e.name) + '\n';
    }
    return text;
}

// One bad line makes the whole text count as damaged; no partial list is returned. The header
// alone gives an empty list, which is not the same as none.
std::optional<std::vector<IntegrityEntry>> IntegrityData::Parse(std::string_view text) {
    std::vector<IntegrityEntry> entries;
    std::size_t end = text.find('\n');
    if (end == std::string_view::npos || text.substr(0, end) != kHeader) return std::nullopt;
    text.remove_prefix(end + 1);
    while (!text.empty()) {
        end = text.find('\n');
        if (end == std::string_view::npos) return std::nullopt;  // cut short
        std::string line(text.substr(0, end));
        text.remove_prefix(end + 1);
        IntegrityEntry e;
        // The digest takes positions 0 to 63 and the space position 64, so the numbers start at
        // 65.
        if (line.size() < 65 || line[64] != ' ') return std::nullopt;
        for (int i = 0; i < 32; ++i) {
            int hi = HexDigitValue(line[2 * i]), lo = HexDigitValue(line[2 * i + 1]);
            if (hi < 0 || lo < 0) return std::nullopt;
            // The digits '4' and '1' give 4 * 16 + 1 = 65.
            e.digest[i] = static_cast<std::uint8_t>(hi * 16 + lo);
        }
        unsigned long long size = 0;
        long long seconds = 0, nanoseconds = 0;
        int consumed = 0;
        // %n tells where the name starts. For "12 34.000000005 A%20B" the numbers and the blank
        // after them take 16 characters, so the name is read from 65 + 16 = 81. Its own blanks are
        // escaped, so none is skipped here.
        if (std::sscanf(line.c_str() + 65, "%llu %lld.%lld %n", &size, &seconds, &nanoseconds, &consumed) != 3 ||
            consumed == 0)
            return std::nullopt;
        // Unescaped before the checks below, so a "%2F" is refused as the '/' it stands for.
        auto name = PercentUnescape(std::string_view(line).substr(65 + static_cast<std::size_t>(consumed)));
        // Only a name of an entry of this directory: the check asks the host about it.
        if (!name || name->empty() || *name == "." || *name == ".." || name->find('/') != std::string::npos)
            return std::nullopt;
        e.size = size;
        e.modifiedSeconds = seconds;
        e.modifiedNanoseconds = nanoseconds;
        e.name = *name;
        entries.push_back(std::move(e));
    }
    return entries;
}

std::optional<std::vector<IntegrityEntry>> IntegrityData::Read(int dirFd) {
    struct stat info {};
    std::string error;
    UniqueFd fd = OpenRegularFile(dirFd, std::string(kFileName), O_RDONLY, info, error);
    if (!fd.Valid()) return std::nullopt;
    std::string text;
    if (!ReadWhole(fd.Get(), text)) return std::nullopt;
    return Parse(text);
}

bool IntegrityData::Write(int dirFd, const std::vector<IntegrityEntry>& entries, std::string& error,
                          OwnFiles* ownFiles) {
    const std::string text = Format(entries);
    const std::string temporary = std::string(kFileName) + ".TMP";
    // Made anew: a file already under the name (a hard link to a file elsewhere, anyone's
    // file) is never written, and the mark of this directory waits until it is gone.
    UniqueFd fd(::openat(dirFd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                         0644));
    if (!fd.Valid()) {
        struct stat there {};
        // errno is looked at first, since fstatat may change it.
        error = errno != EEXIST ? std::strerror(errno)
                : ::fstatat(dirFd, temporary.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(there.st_mode)
                    ? std::string(kNotRegularFile)
                    : "a file " + temporary + " that this NLM did not make is in the way";
        return false;
    }
    std::optional<OwnFiles::Temporary> held;
    // Held by its status, not its name, until this returns, so through the rename as well.
    if (struct stat made {}; ownFiles != nullptr && ::fstat(fd.Get(), &made) == 0) held.emplace(*ownFiles, made);
    std::string_view rest = text;
    bool ok = true;
    while (ok && !rest.empty()) {
        ssize_t n = ::write(fd.Get(), rest.data(), rest.size());
        if (n < 0) ok = errno == EINTR;
        else rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // close comes first in the expression so that it runs after a failed write too; its own
    // failure also keeps the file from being renamed.
    ok = (::close(fd.Release()) == 0) && ok;
    // The rename replaces the old data in one step: a reader finds either the old file or the
    // complete new one.
    if (ok) ok = ::renameat(dirFd, temporary.c_str(), dirFd, std::string(kFileName).c_str()) == 0;
    // The temporary file must go, or O_EXCL would make the next Write fail on it.
    if (!ok) {
        error = std::strerror(errno);
        ::unlinkat(dirFd, temporary.c_str(), 0);
    }
    return ok;
}

bool IntegrityData::Remove(int dirFd) {
    return ::unlinkat(dirFd, std::string(kFileName).c_str(), 0) == 0 || errno == ENOENT;
}

std::optional<IntegrityEntry> IntegrityData::Measure(int fd, const struct stat& info, const std::string& name) {
    Sha256 hash;
    std::uint8_t buffer[65536];
    for (off_t position = 0;;) {
        // Reads by position, so the descriptor's offset neither matters nor moves.
        ssize_t n = ::pread(fd, buffer, sizeof buffer, position);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        hash.Update(buffer, static_cast<std::size_t>(n));
        position += n;
    }
    IntegrityEntry e;
    e.name = name;
    e.size = static_cast<std::uint64_t>(info.st_size);
    e.modifiedSeconds = info.st_mtim.tv_sec;
    e.modifiedNanoseconds = info.st_mtim.tv_nsec;
    e.digest = hash.Final();
    return e;
}

}  // namespace qm::server
