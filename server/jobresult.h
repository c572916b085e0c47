#pragma once
// What the NLM answers to a result request (code 1), and the results it keeps between runs.
// The reply's layout is the one both sides speak (wire/nlmpayloads.h).
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "wire/datetime.h"
#include "wire/nlmpayloads.h"

namespace qm::server {

struct JobResult {
    static constexpr std::uint16_t kFailed = nlm::ResultReply::kFailed;
    static constexpr std::uint16_t kDoneOk = nlm::ResultReply::kDoneOk;
    static constexpr std::uint16_t kWaitingToStart = nlm::ResultReply::kWaitingToStart;
    static constexpr std::uint16_t kWorking = nlm::ResultReply::kWorking;
    static constexpr std::uint16_t kUnknownJob = nlm::ResultReply::kUnknownJob;

    std::uint16_t code = kWaitingToStart;
    DateTime finished{};
    std::int32_t filesScanned = 0;
    std::int32_t virusesFound = 0;
    std::int32_t filesLeft = 0;  // infected files left in place
    friend bool operator==(const JobResult&, const JobResult&) = default;
};

// The 511 bytes of the reply to a result request.
using ResultReplyBytes = std::array<std::uint8_t, nlm::kChunkSize>;

// The reply: the first 74 bytes of the request (server name and description) echoed,
// then the result.
ResultReplyBytes BuildResultReply(const JobResult& result, const std::uint8_t* requestFirst74 = nullptr);
JobResult ParseResultReply(const ResultReplyBytes& reply);

// Results and the moment of each job's last scheduled run, by description, kept in a file
// of the state directory that is rewritten whole (temporary file + rename) on each change.
class ResultStore {
public:
    struct Entry {
        JobResult result;
        std::optional<DateTime> lastRun;
    };

    explicit ResultStore(std::string filePath);  // empty path: kept in memory only
    // Reads the file; a missing file is an empty store. False, with why, when the file
    // can't be read (the store is empty) or is damaged (what could be read is kept).
    bool Load(std::string& why);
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
