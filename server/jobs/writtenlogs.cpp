/*
 * Remembers which file was written at each place and answers whether a file found there is still
 * that one. Callers get an identity from IdentityOf or IdentityAt and pass it to Wrote; Remember
 * and Forget change the map. One mutex guards the map, and each change is written out whole before
 * the mutex is released.
 */
#include "server/jobs/writtenlogs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>

#include <cstdio>

#include "server/base/percentescape.h"
#include "server/base/statefile.h"
#include "server/scan/volumepath.h"

namespace qm::server {

WrittenLogs::WrittenLogs(std::string filePath) : filePath_(std::move(filePath)) {}

std::optional<WrittenLogs::Identity> WrittenLogs::IdentityOf(int fd) {
    struct statx info {};
    // The empty name with AT_EMPTY_PATH asks about the open descriptor itself, so a rename at its
    // path can't lead to another file.
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &info) != 0) return std::nullopt;
    Identity file{makedev(info.stx_dev_major, info.stx_dev_minor), info.stx_ino};
    // A file system without birth times leaves this bit clear, and both fields then stay 0.
    if (info.stx_mask & STATX_BTIME) {
        file.bornSeconds = info.stx_btime.tv_sec;
        file.bornNanoseconds = info.stx_btime.tv_nsec;
    }
    // The birth time is only as fine as the kernel's clock tick; the generation number
    // that the file system draws for each new inode tells them apart where it has one.
    unsigned int generation = 0;
    if (::ioctl(fd, FS_IOC_GETVERSION, &generation) == 0) file.generation = generation;
    return file;
}

std::optional<WrittenLogs::Identity> WrittenLogs::IdentityAt(int dirFd, const std::string& name) {
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    UniqueFd fd(::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.Valid()) return std::nullopt;
    return IdentityOf(fd.Get());
}

namespace {

// These words are part of the file format: Load refuses a line with any other tag.
constexpr std::string_view kLogTag = "log";
constexpr std::string_view kMessageTag = "message";

}  // namespace

// One line a file: "log" (or "message") device inode born-seconds born-nanoseconds
// generation =place.
bool WrittenLogs::Load(std::string& why) {
    // Held through the whole read, so the callback below changes the map without locking again.
    std::lock_guard lock(mutex_);
    logs_.clear();
    if (filePath_.empty()) return true;
    return ReadStateLines(filePath_, why, [this](std::istream& fields) {
        std::string tag, place;
        unsigned long long device = 0, inode = 0;
        long long bornSeconds = 0;
        unsigned long bornNanoseconds = 0, generation = 0;
        if (!(fields >> tag >> device >> inode >> bornSeconds >> bornNanoseconds >> generation >> place) ||
            (tag != kLogTag && tag != kMessageTag) || !place.starts_with('='))
            return false;
        auto name = PercentUnescape(std::string_view(place).substr(1));
        if (!name) return false;
        logs_[*name] = Written{Identity{static_cast<dev_t>(device), static_cast<ino_t>(inode), bornSeconds,
                                        static_cast<std::uint32_t>(bornNanoseconds), static_cast<std::uint32_t>(generation)},
                               tag == kLogTag ? Kind::kLog : Kind::kMessage};
        return true;
    });
}

// stillThere runs with the mutex held, so it must not call Remember, Wrote or Forget on this
// object, which would lock it a second time. IdentityOf and IdentityAt take no lock.
void WrittenLogs::Prune(const std::function<bool(const std::string&, const Identity&)>& stillThere) {
    std::lock_guard lock(mutex_);
    const std::size_t before = logs_.size();
    std::erase_if(logs_, [&](const auto& entry) { return !stillThere(entry.first, entry.second.file); });
    if (logs_.size() != before) Save();
}

void WrittenLogs::Remember(const std::string& place, int fd, Kind kind) {
    // Taken before the lock, so other threads don't wait for these system calls. Without an
    // identity, what was remembered at the place stays.
    const auto identity = IdentityOf(fd);
    if (!identity) return;
    const Written written{*identity, kind};
    std::lock_guard lock(mutex_);
    auto [it, added] = logs_.try_emplace(place, written);
    // The same file with the same kind needs no rewrite of the state file; a changed kind alone
    // does.
    if (!added && it->second == written) return;
    it->second = written;
    Save();
}

bool WrittenLogs::Wrote(const std::string& place, const std::optional<Identity>& file, Kind kind) const {
    std::lock_guard lock(mutex_);
    auto it = logs_.find(place);
    // The kind must match too: a file remembered as a log is not confirmed when asked for as a
    // message.
    return file && it != logs_.end() && it->second == Written{*file, kind};
}

void WrittenLogs::Forget(const std::string& place) {
    std::lock_guard lock(mutex_);
    if (logs_.erase(place) != 0) Save();
}

void WrittenLogs::Save() const {
    if (filePath_.empty()) return;
    std::string text;
    for (const auto& [place, written] : logs_) {
        const Identity& file = written.file;
        text += std::string(written.kind == Kind::kLog ? kLogTag : kMessageTag) + " " + std::to_string(file.device) +
                " " + std::to_string(file.inode) + " " +
                std::to_string(file.bornSeconds) + " " + std::to_string(file.bornNanoseconds) + " " +
                std::to_string(file.generation) + " =" +
                PercentEscape(place) + "\n";
    }
    std::string error;
    // After a failure the map keeps the change, and the next Save that succeeds writes it along
    // with the rest.
    if (!WriteFileWhole(filePath_, text, error)) std::fprintf(stderr, "qmserver: %s\n", error.c_str());
}

}  // namespace qm::server
