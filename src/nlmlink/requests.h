#pragma once
// The console's requests to the NLM: connect (active jobs and password), submit,
// deactivate, delete a log, and a job's result. The reply of the last connect is kept
// until the next connect.
#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "nlmlink/nlmlink.h"
#include "wire/jobrecord.h"
#include "wire/nlmpayloads.h"
#include "wire/ptext.h"

namespace qm {

using ConnectReply = std::array<std::uint8_t, nlm::kConnectBufferSize>;

class NlmRequests {
public:
    explicit NlmRequests(NlmLink& link) : link_(link) {}

    // Asks the NLM of the current server for its active jobs and password; the marker
    // search runs also after a failure.
    bool RequestConnect(std::string_view serverName);
    // Null before the first connect.
    const ConnectReply* LastConnectReply() const { return connectReply_.get(); }

    static Text ExtractNlmPassword(const ConnectReply& reply);
    // The jobs in list order: each one's Submitted becomes 1 when the reply lists its
    // description, else 0.
    static void RefreshSubmittedFlags(const ConnectReply& reply, std::span<JobRecord* const> jobs);
    static bool FindsAccessMonitoringMarker(const ConnectReply& reply);

    bool SubmitJobRequest(JobRecord& record);
    bool DeactivateJobRequest(const JobRecord& record);
    bool DeleteLogRequest(const JobRecord& record);
    // Asks the result of the record's job. Without an answer the result is what the
    // request's own bytes read as: code 0, "Fail.".
    bool RequestJobResult(const JobRecord& record, nlm::JobResult& result);

    PText<8> NlmPassword;
    bool AccessMonitoringSupported = false;

private:
    NlmLink& link_;
    std::unique_ptr<ConnectReply> connectReply_;
};

}  // namespace qm
