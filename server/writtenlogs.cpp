/*
 * Keeps a map from place to file identity and mirrors it to disk. Load fills the map from the
 * file; after that the map leads, and Remember, Forget and Prune rewrite the whole file only when
 * they have changed something. All of them work under one mutex, held through the write as well,
 * so two threads cannot save in the wrong order.
 */
#include "server/writtenlogs.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "server/percentescape.h"
#include "server/statefile.h"

namespace qm::server {

WrittenLogs::WrittenLogs(std::string filePath) : filePath_(std::move(filePath)) {}

// One line a log: "log" device inode =place.
bool WrittenLogs::Load() {
    std::lock_guard lock(mutex_);
    logs_.clear();
    if (filePath_.empty()) return true;
    std::ifstream in(filePath_);
    // A file that cannot be opened counts as having no entries, not as damage.
    if (!in) return true;
    std::string line;
    bool whole = true;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string tag, place;
        unsigned long long device = 0, inode = 0;
        // The leading "=" keeps the last field present even for an empty place. A bad line is
        // skipped and reading goes on, so one damaged line costs only its own entry.
        if (!(fields >> tag >> device >> inode >> place) || tag != "log" || !place.starts_with('=')) {
            whole = false;
            continue;
        }
        auto name = PercentUnescape(std::string_view(place).substr(1));
        if (!name) {
            whole = false;
            continue;
        }
        logs_[*name] = Identity{static_cast<dev_t>(device), static_cast<ino_t>(inode)};
    }
    return whole;
}

// stillThere runs with the mutex held, so it must not call back into this object: the mutex is not
// recursive and the thread would block itself.
void WrittenLogs::Prune(const std::function<bool(const std::string&, const Identity&)>& stillThere) {
    std::lock_guard lock(mutex_);
    const std::size_t before = logs_.size();
    std::erase_if(logs_, [&](const auto& entry) { return !stillThere(entry.first, entry.second); });
    if (logs_.size() != before) Save();
}

void WrittenLogs::Remember(const std::string& place, int fd) {
    // The identity comes from the open descriptor, not from the path, so a file swapped in under
    // the same name is not recorded by mistake.
    struct stat info {};
    if (::fstat(fd, &info) != 0) return;
    const Identity file{info.st_dev, info.st_ino};
    std::lock_guard lock(mutex_);
    auto [it, added] = logs_.try_emplace(place, file);
    // The same file at the same place, as when a log is opened again, needs no rewrite.
    if (!added && it->second == file) return;
    it->second = file;
    Save();
}

bool WrittenLogs::Wrote(const std::string& place, const Identity& file) const {
    std::lock_guard lock(mutex_);
    auto it = logs_.find(place);
    // Both must agree: a known place with another device or inode gives false.
    return it != logs_.end() && it->second == file;
}

void WrittenLogs::Forget(const std::string& place) {
    std::lock_guard lock(mutex_);
    if (logs_.erase(place) != 0) Save();
}

void WrittenLogs::Save() const {
    if (filePath_.empty()) return;
    std::string text;
    for (const auto& [place, file] : logs_)
        text += "log " + std::to_string(file.device) + " " + std::to_string(file.inode) + " =" + PercentEscape(place) +
                "\n";
    std::string error;
    if (!WriteFileWhole(filePath_, text, error)) std::fprintf(stderr, "qmserver: %s\n", error.c_str());
}

}  // namespace qm::server
