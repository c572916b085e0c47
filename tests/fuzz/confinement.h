#pragma once
// Path confinement under fuzzing: a volume on the scratch directory inside a fence that
// holds one file beside it. Whatever a record's paths hold, everything the server's path
// functions open lies below the volume, and the fence and the scratch directory around it
// stay as they were.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "fuzzinput.h"
#include "host/confinedpath.h"
#include "server/scan/joblog.h"
#include "server/scan/volumepath.h"
#include "server/scan/wildcard.h"
#include "wire/jobrecord.h"

namespace qm::fuzz {

class FencedVolume {
public:
    FencedVolume() {
        fence_ = std::filesystem::canonical(ScratchDirectory().MakeDir("fence")).string();
        root_ = fence_ + "/sys";
        std::filesystem::create_directories(root_);
        std::ofstream(fence_ + "/" + kBeside, std::ios::binary) << kBesideBytes;
        scratchEntries_ = Entries(ScratchDirectory().Path());
    }

    const std::string& Root() const { return root_; }

    // Empties the volume, so what one input made can't hide what the next does.
    void Clear() const {
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
    }

    void RequireInside(int fd) const {
        char target[4096];
        const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
        Require(n > 0);
        const std::string path(target, static_cast<std::size_t>(n));
        Require(path == root_ || path.starts_with(root_ + "/"));
    }

    void RequireNothingOutside() const {
        Require(Entries(fence_) == std::set<std::string>{"sys", kBeside});
        std::ifstream in(fence_ + "/" + kBeside, std::ios::binary);
        Require(std::string(std::istreambuf_iterator<char>(in), {}) == kBesideBytes);
        Require(Entries(ScratchDirectory().Path()) == scratchEntries_);
    }

    // The paths of a record, through every server function that makes host names of
    // them: the log's directory (made, as for the monitoring job) and the log itself, the
    // move path (made), the recipients' message files, delete-log, and the starting path
    // through the resolver with the drives' link rule.
    void FeedRecordPaths(const JobRecord& job) const {
        using namespace qm::server;
        server::VolumeMap volumes{{"SYS:", root_}};
        volumes[NormalVolumeName(WireText(job.Volume()))] = root_;
        const LogLocation where = LogLocationOf(job);
        std::string error;
        UniqueFd root = OpenVolumeRoot(volumes, where.volume, error);
        Require(root.Valid());
        if (UniqueFd dir = OpenDirectoryBelow(root.Get(), where.directory, true, error); dir.Valid()) {
            RequireInside(dir.Get());
            JobLog log;
            if (log.Open(dir.Get(), where.fileName, job.AppendLog() != 0, error)) log.Line("fuzz");
        }
        if (auto move = ParseDosLocation(WireText(job.MovePath()))) {
            volumes[move->volume] = root_;
            UniqueFd moveRoot = OpenVolumeRoot(volumes, move->volume, error);
            if (UniqueFd dir = OpenDirectoryBelow(moveRoot.Get(), move->components, true, error); dir.Valid())
                RequireInside(dir.Get());
        }
        for (int slot = 1; slot <= JobRecord::kSlots; ++slot) {
            const std::string recipient = WireText(job.Recipient(slot));
            if (!recipient.empty()) AppendMessage(root.Get(), recipient, "fuzz", error);
        }
        DeleteLogFile(volumes, where, [](int, const std::string&) { return true; }, error);
        host::ConfinedResolver drives(host::LinkRule::kFollowInsideRoot);
        host::ConfinedPath path;
        if (drives.Resolve(root.Get(), SplitDosPath(job.StartPath().View()), path) == 0 && path.exists) {
            UniqueFd fd(drives.Open(root.Get(), path.Relative(), O_PATH));
            if (fd.Valid()) RequireInside(fd.Get());
        }
        RequireNothingOutside();
    }

private:
    static constexpr const char* kBeside = "BESIDE.TXT";
    static constexpr const char* kBesideBytes = "beside the volume";

    static std::set<std::string> Entries(const std::string& directory) {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(directory)) names.insert(e.path().filename().string());
        return names;
    }

    std::string fence_;
    std::string root_;
    std::set<std::string> scratchEntries_;
};

// One fenced volume for the whole run.
inline const FencedVolume& TheFencedVolume() {
    static const FencedVolume volume;
    return volume;
}

}  // namespace qm::fuzz
