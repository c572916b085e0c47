#pragma once
// When a scan may take a verdict from the clean-verdict record and give it one: only on a
// file system whose times the local kernel sets (never NFS, SMB, FUSE and the like), and
// only for a file that is the file it opened and whose modification and change times are
// older than the run's start by the file system's time granularity, so a change within
// the same tick can't hide behind them. Used by the scanning threads of one run at once.
#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>

#include "server/scan/cleanrecord.h"
#include "server/scan/volumepath.h"

namespace qm::server {

class RecordRules {
public:
    // A run begins: the times of the files it records are judged against now.
    void StartRun();
    // Whether the record may be used for the files of a descriptor's file system; asked
    // of the kernel once a device.
    bool UsableOn(int fd, dev_t device) { return Granularity(fd, device).has_value(); }
    // Whether the verdict of the file just scanned through fd may stand for its next
    // scans. now: the file as it is, after its access time was put back.
    bool MayRecord(int fd, const struct stat& opened, struct stat& now);

    // Whether a file recorded at a DOS path of one of the volumes is there still as it was
    // (the record drops the others when it is written anew).
    static bool StillThere(const VolumeMap& volumes, const std::string& dosPath, const FileIdentity& identity);

private:
    // The time granularity of the file system in nanoseconds; none where the record is
    // not used.
    std::optional<std::int64_t> Granularity(int fd, dev_t device);

    std::int64_t runStartNs_ = 0;  // CLOCK_REALTIME at the run's start
    std::shared_mutex devicesMutex_;
    std::map<dev_t, std::optional<std::int64_t>> granularities_;  // by device
};

}  // namespace qm::server
