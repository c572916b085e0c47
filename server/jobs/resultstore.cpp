/*
 * Keeps each job's result and last run in a map by description and turns that map into text lines
 * and back. Save and Load share one field order, so a change to one needs the same change in the
 * other. Set and Erase touch only the map; the file follows when Save is called. The class takes
 * no lock of its own.
 */
#include "server/jobs/resultstore.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "server/base/percentescape.h"
#include "server/base/statefile.h"

namespace qm::server {

namespace {

// Values up to 65535, the most ParseMoment accepts, need at most 36 bytes: thirty digits, five
// dashes and the terminator.
std::string MomentText(const DateTime& t) {
    char text[48];
    std::snprintf(text, sizeof text, "%u-%u-%u-%u-%u-%u", unsigned{t.year}, unsigned{t.month}, unsigned{t.day},
                  unsigned{t.hour}, unsigned{t.minute}, unsigned{t.second});
    return text;
}

// The trailing %c catches leftovers: "2024-1-2-3-4-5x" converts seven items, not six, and is
// refused. The calendar is not checked, so 0-0-0-0-0-0 passes.
std::optional<DateTime> ParseMoment(const std::string& text) {
    unsigned v[6];
    char tail = 0;
    if (std::sscanf(text.c_str(), "%u-%u-%u-%u-%u-%u%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &tail) != 6)
        return std::nullopt;
    for (unsigned x : v)
        if (x > 0xFFFF) return std::nullopt;
    return DateTime{static_cast<std::uint16_t>(v[0]), static_cast<std::uint16_t>(v[1]),
                    static_cast<std::uint16_t>(v[2]), static_cast<std::uint16_t>(v[3]),
                    static_cast<std::uint16_t>(v[4]), static_cast<std::uint16_t>(v[5])};
}

}  // namespace

ResultStore::ResultStore(std::string filePath) : filePath_(std::move(filePath)) {}

// The pointer stays good until that entry is erased or Load clears the map; a Set for the same
// description changes what it points to.
const ResultStore::Entry* ResultStore::Find(const std::string& description) const {
    auto it = entries_.find(description);
    return it == entries_.end() ? nullptr : &it->second;
}

// One line a job: "result" code finished scanned viruses left lastRun|- description.
bool ResultStore::Load(std::string& why) {
    entries_.clear();
    if (filePath_.empty()) return true;
    return ReadStateLines(filePath_, why, [this](std::istream& fields) {
        std::string tag, finished, lastRun, description;
        long code = 0, scanned = 0, viruses = 0, left = 0;
        if (!(fields >> tag >> code >> finished >> scanned >> viruses >> left >> lastRun >> description) ||
            tag != "result" || code < 0 || code > 0xFFFF)
            return false;
        // The description is written behind '=' so that an empty one still makes a field.
        auto name = description.starts_with('=') ? PercentUnescape(std::string_view(description).substr(1)) : std::nullopt;
        auto finishedAt = ParseMoment(finished);
        // The entry is built only after this check, so a refused line leaves the map untouched.
        if (!name || !finishedAt) return false;
        Entry entry;
        entry.result.code = static_cast<std::uint16_t>(code);
        entry.result.finished = *finishedAt;
        entry.result.filesScanned = static_cast<std::int32_t>(scanned);
        entry.result.virusesFound = static_cast<std::int32_t>(viruses);
        entry.result.filesLeft = static_cast<std::int32_t>(left);
        if (lastRun != "-") entry.lastRun = ParseMoment(lastRun);
        // When a description occurs twice, the later line wins.
        entries_[*name] = entry;
        return true;
    });
}

bool ResultStore::Save() const {
    if (filePath_.empty()) return true;
    std::string text;
    for (const auto& [description, entry] : entries_) {
        const JobResult& r = entry.result;
        text += "result " + std::to_string(r.code) + " " + MomentText(r.finished) + " " +
                std::to_string(r.filesScanned) + " " + std::to_string(r.virusesFound) + " " +
                std::to_string(r.filesLeft) + " " + (entry.lastRun ? MomentText(*entry.lastRun) : "-") + " =" +
                PercentEscape(description) + "\n";
    }
    std::string error;
    return WriteFileWhole(filePath_, text, error);
}

}  // namespace qm::server
