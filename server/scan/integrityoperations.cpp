/*
 * Carries out marking, checking or deleting for one directory at a time, as chosen in OnDirectory.
 * Mark and Check hand one Measure per file to Dispatch, which runs it on the scanning threads or
 * at once, and both wait for the batch before they go on. Mark gathers the results into new
 * integrity data; Check compares each with the recorded entry inside the task. The tasks share the
 * log and the run's counts, and a set stop_ ends the handing out of further files.
 */
#include "server/scan/integrityoperations.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "server/scan/volumepath.h"

namespace qm::server {

bool IntegrityOperations::OnDirectory(std::uint8_t operation, int dirFd, const std::vector<std::string>& files,
                                      const std::string& dosDir) {
    switch (operation) {
        case JobRecord::kDeleteIntegrity:
            Delete(dirFd, dosDir);
            return true;
        case JobRecord::kCheckIntegrity:
            Check(dirFd, files, dosDir);
            return true;
        case JobRecord::kMarkIntegrity:
            Mark(dirFd, files, dosDir);
            return true;
        default:
            return false;
    }
}

void IntegrityOperations::Delete(int dirFd, const std::string& dosDir) {
    // Asked before the removal, because Remove succeeds without a file too; only data that was
    // there is logged as deleted.
    const bool had = ::faccessat(dirFd, std::string(IntegrityData::kFileName).c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0;
    if (!IntegrityData::Remove(dirFd)) log_.Line(dosDir + "  integrity data can't be deleted: " + std::strerror(errno));
    else if (had) log_.Line(dosDir + "  integrity data deleted");
}

// Tasks refer to the caller's local variables, so the caller must wait for the batch before these
// go out of scope.
void IntegrityOperations::Dispatch(ScanThreads::Batch& batch, ScanThreads::Task task) {
    if (threads_ == nullptr) task();
    else threads_->Run(batch, std::move(task));
}

std::optional<IntegrityEntry> IntegrityOperations::Measure(int dirFd, const std::string& name, const std::string& dosPath) {
    struct stat info {};
    UniqueFd fd = OpenToRead(log_, dirFd, name, dosPath, info);
    // The job's own log and files held under a temporary name are passed over without a line or a
    // count. OpenToRead has already logged what it had to.
    if (!fd.Valid() || log_.Holds(info) || ownFiles_.IsTemporary(info)) return std::nullopt;
    auto entry = IntegrityData::Measure(fd.Get(), info, name);
    if (!entry) {
        log_.Line(dosPath + "  can't be read: " + std::strerror(errno));
        return std::nullopt;
    }
    count_(1, 0, 0);
    return entry;
}

void IntegrityOperations::Mark(int dirFd, const std::vector<std::string>& names, const std::string& dosDir) {
    // One slot per name, sized beforehand: each task writes only its own, so no lock is needed and
    // the entries keep the order of names.
    std::vector<std::optional<IntegrityEntry>> measured(names.size());
    {
        ScanThreads::Batch batch;
        for (std::size_t i = 0; i < names.size() && !stop_.load(); ++i)
            Dispatch(batch, [&, i] { measured[i] = Measure(dirFd, names[i], JoinDos(dosDir, names[i])); });
        batch.Wait();
    }
    // After a stop some slots may be empty for files that were never measured. Writing would drop
    // them from the data, so what was marked before stays.
    if (stop_.load()) return;
    std::vector<IntegrityEntry> entries;
    for (auto& entry : measured)
        if (entry) entries.push_back(std::move(*entry));
    if (entries.empty()) {
        IntegrityData::Remove(dirFd);
        return;
    }
    std::string error;
    if (!IntegrityData::Write(dirFd, entries, error, &ownFiles_))
        log_.Line(dosDir + "  integrity data can't be written: " + error);
    else if (written_)
        written_(dirFd, std::string(IntegrityData::kFileName));
}

void IntegrityOperations::Check(int dirFd, const std::vector<std::string>& names, const std::string& dosDir) {
    // Read once before any task starts; the tasks only search it, so they share it without a lock.
    auto recorded = IntegrityData::Read(dirFd);
    if (!recorded) {
        if (!names.empty()) log_.Line(dosDir + "  no integrity data");
        return;
    }
    ScanThreads::Batch batch;
    for (const std::string& name : names) {
        if (stop_.load()) break;
        Dispatch(batch, [&, name] {
            const std::string dosPath = JoinDos(dosDir, name);
            auto now = Measure(dirFd, name, dosPath);
            if (!now) return;
            // The comparison covers every field of the entry: a file with the same bytes but a new
            // modification time counts as changed. Measure has already counted the file as
            // scanned, so that branch adds 0 there.
            auto it = std::find_if(recorded->begin(), recorded->end(),
                                   [&](const IntegrityEntry& e) { return e.name == name; });
            if (it == recorded->end()) {
                log_.Line(dosPath + "  new since marked");
            } else if (!(*it == *now)) {
                // A changed program is what a virus leaves behind: it counts as one.
                count_(0, 1, 1);
                log_.Line(dosPath + "  changed since marked");
            }
        });
    }
    batch.Wait();
    // A recorded name that is not among names may only be outside the job's masks, so the
    // directory itself is asked before it is logged as missing. names is the full list, so files
    // left unmeasured by a stop are not reported.
    std::set<std::string> present(names.begin(), names.end());
    for (const IntegrityEntry& e : *recorded)
        if (!present.count(e.name) && ::faccessat(dirFd, e.name.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) != 0)
            log_.Line(JoinDos(dosDir, e.name) + "  missing since marked");
}

}  // namespace qm::server
