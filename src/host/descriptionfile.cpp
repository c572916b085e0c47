/*
 * Reads a whole file into a string while enforcing limits on its kind, its line length and its
 * total size. The file is opened once, and the type, the permissions and the text all come from
 * that one descriptor. Line counting runs alongside the reading so that errors can name a line.
 */
#include "host/descriptionfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/uniquefd.h"

namespace qm {
namespace {

const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a plain file";
}


}  // namespace

std::optional<std::string> ReadDescriptionFile(const std::string& path, std::string& error, bool* othersMayRead) {
    // O_NONBLOCK: opening a FIFO for reading would wait for a writer; the type is checked
    // on the descriptor itself, so nothing can be swapped in between.
    const host::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.Get() < 0) {
        error = path + ": cannot be read";
        return std::nullopt;
    }
    struct stat status {};
    if (::fstat(file.Get(), &status) != 0) {
        error = path + ": cannot be read (" + std::strerror(errno) + ")";
        return std::nullopt;
    }
    if (!S_ISREG(status.st_mode)) {
        error = path + ":1: not a regular file (" + KindOf(status.st_mode) + ")";
        return std::nullopt;
    }
    // Set before the contents are read, so it may be filled in even if reading then fails; on the
    // earlier failures it is left alone. Mode 0640 gives true, 0600 false.
    if (othersMayRead) *othersMayRead = (status.st_mode & (S_IRGRP | S_IROTH)) != 0;
    std::string text;
    std::size_t line = 1, lineLength = 0;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(file.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = path + ":" + std::to_string(line) + ": " + std::strerror(errno);
            return std::nullopt;
        }
        if (n == 0) return text;
        // line and lineLength carry over between reads, so a line split across two buffers is
        // still measured whole. The newline is not counted: 4096 bytes pass, the next is refused.
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] == '\n') {
                ++line;
                lineLength = 0;
            } else if (++lineLength > kDescriptionLineLimit) {
                error = path + ":" + std::to_string(line) + ": a line is longer than " +
                        std::to_string(kDescriptionLineLimit) + " bytes";
                return std::nullopt;
            }
        }
        // Checked before appending, so text never grows beyond the limit.
        if (text.size() + static_cast<std::size_t>(n) > kDescriptionSizeLimit) {
            error = path + ":" + std::to_string(line) + ": the file is longer than " +
                    std::to_string(kDescriptionSizeLimit) + " bytes";
            return std::nullopt;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace qm
