#pragma once
// What the NLM answers to a result request (code 1), and the results it keeps between runs.
// The reply is 511 bytes; the console reads the result code (16-bit at 74), the finish time
// (six 16-bit words at 76) and three signed 32-bit counts at 88, 92 and 96, little-endian.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "wire/datetime.h"

namespace qm::server {

struct JobResult {
    enum : std::uint16_t { kFailed = 0, kDoneOk = 1, kWaitingToStart = 2, kWorking = 3, kUnknownJob = 0xFFFF };

    std::uint16_t code = kWaitingToStart;
    DateTime finished{};
    std::int32_t filesScanned = 0;
    std::int32_t virusesFound = 0;
    std::int32_t filesLeft = 0;  // infected files left in place
    friend bool operator==(const JobResult&, const JobResult&) = default;
};

struct ResultReplyLayout {
    static constexpr std::size_t kSize = 511;
    static constexpr std::size_t kServerName = 0;    // the request's texts are echoed here
    static constexpr std::size_t kDescription = 49;
    static constexpr std::size_t kResultCode = 74;
    static constexpr std::size_t kFinished = 76;
    static constexpr std::size_t kFilesScanned = 88;
    static constexpr std::size_t kVirusesFound = 92;
    static constexpr std::size_t kFilesLeft = 96;
};
using ResultReply = std::array<std::uint8_t, ResultReplyLayout::kSize>;

// The reply: the first 74 bytes of the request (server name and description) echoed,
// then the result.
ResultReply BuildResultReply(const JobResult& result, const std::uint8_t* requestFirst74 = nullptr);
JobResult ParseResultReply(const ResultReply& reply);

// Results and the moment of each job's last scheduled run, by description, kept in a file
// of the state directory that is rewritten whole (temporary file + rename) on each change.
class ResultStore {
public:
    struct Entry {
        JobResult result;
        std::optional<DateTime> lastRun;
    };

    explicit ResultStore(std::string filePath);  // empty path: kept in memory only
    // Reads the file; a missing file is an empty store. False when the file is damaged
    // (what could be read is kept).
    bool Load();
    bool Save() const;

    void Set(const std::string& description, const Entry& entry) { entries_[description] = entry; }
    const Entry* Find(const std::string& description) const;
    void Erase(const std::string& description) { entries_.erase(description); }
    const std::map<std::string, Entry>& Entries() const { return entries_; }

private:
    std::string filePath_;
    std::map<std::string, Entry> entries_;
};

}  // namespace qm::server
