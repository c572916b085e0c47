#include "server/jobstore.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace qm::server {
namespace {

constexpr char kMagic[4] = {'Q', 'M', 'J', '2'};
// active (1), record.
constexpr std::size_t kEntrySize = 1 + JobRecord::kSize;

}  // namespace

bool JobStore::Load(std::string& error) {
    jobs_.clear();
    if (directory_.empty()) return true;
    const std::string path = directory_ + "/" + kFileName;
    std::ifstream in(path, std::ios::binary);
    if (!in) return true;  // nothing stored yet
    std::ostringstream buffer;
    buffer << in.rdbuf();
    const std::string data = buffer.str();
    if (data.size() < 4 || std::memcmp(data.data(), kMagic, 4) != 0 || (data.size() - 4) % kEntrySize != 0) {
        error = path + ": not a job store";
        return false;
    }
    for (std::size_t at = 4; at < data.size(); at += kEntrySize) {
        const auto* p = reinterpret_cast<const unsigned char*>(data.data() + at);
        StoredJob job;
        job.active = p[0] != 0;
        std::memcpy(job.record.bytes.data(), p + 1, JobRecord::kSize);
        jobs_[job.record.Description().Str()] = job;
    }
    return true;
}

bool JobStore::Save(std::string& error) {
    if (directory_.empty()) return true;
    std::string out(kMagic, 4);
    for (const auto& [description, job] : jobs_) {
        out += static_cast<char>(job.active ? 1 : 0);
        out.append(reinterpret_cast<const char*>(job.record.bytes.data()), JobRecord::kSize);
    }
    const std::string path = directory_ + "/" + kFileName;
    const std::string temporary = path + ".tmp";
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = temporary + ": " + std::strerror(errno);
        return false;
    }
    std::size_t written = 0;
    while (written < out.size()) {
        ssize_t n = write(fd, out.data() + written, out.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    const bool ok = written == out.size() && fsync(fd) == 0;
    close(fd);
    if (!ok || rename(temporary.c_str(), path.c_str()) != 0) {
        error = path + ": " + std::strerror(errno);
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool JobStore::Submit(const JobRecord& record, std::string& error) {
    StoredJob& job = jobs_[record.Description().Str()];
    job.record = record;
    job.active = true;
    return Save(error);
}

bool JobStore::Deactivate(const std::string& description, std::string& error) {
    auto it = jobs_.find(description);
    if (it == jobs_.end()) return false;
    it->second.active = false;
    return Save(error);
}

const StoredJob* JobStore::Find(const std::string& description) const {
    auto it = jobs_.find(description);
    return it == jobs_.end() ? nullptr : &it->second;
}

std::vector<std::string> JobStore::ActiveDescriptions() const {
    std::vector<std::string> out;
    for (const auto& [description, job] : jobs_)
        if (job.active) out.push_back(description);
    return out;
}

std::vector<JobRecord> JobStore::ActiveJobs() const {
    std::vector<JobRecord> out;
    for (const auto& [description, job] : jobs_)
        if (job.active) out.push_back(job.record);
    return out;
}

}  // namespace qm::server
