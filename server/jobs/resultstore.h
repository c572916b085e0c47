#pragma once
// The results the NLM keeps between runs (its file RESULTS.QMS). What it answers to a
// result request (code 1) is built by wire/nlmpayloads.h.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "wire/datetime.h"
#include "wire/nlmpayloads.h"

namespace qm::server {

// The result value and its reply are the ones both sides speak; the server's modules name
// them as their own.
using nlm::BuildResultReply;
using nlm::JobResult;
using nlm::ResultReplyBytes;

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
