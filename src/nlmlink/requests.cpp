#include "nlmlink/requests.h"

#include <algorithm>
#include <cstring>

namespace qm {

bool NlmRequests::RequestConnect(std::string_view serverName) {
    // A new buffer for each connect: the one before is released only now.
    auto buffer = std::make_unique<ConnectReply>();
    // At most 510 bytes are copied into the zeroed buffer, so a longer name is cut and a zero
    // still follows it.
    std::memcpy(buffer->data(), serverName.data(), std::min<std::size_t>(serverName.size(), 510));
    const bool ok = link_.NlmQuery(nlm::kConnect, nlm::kConnectLength, *buffer);
    // The buffer is kept even when the query failed, and pointers from LastConnectReply to the
    // former one end here. NlmPassword changes only on success.
    connectReply_ = std::move(buffer);
    AccessMonitoringSupported = FindsAccessMonitoringMarker(*connectReply_);
    if (ok) NlmPassword = PText<8>(ExtractNlmPassword(*connectReply_).View());
    return ok;
}

// Compares at each start from 0 to 2042, so the buffer must hold 2042 bytes plus the marker's
// length.
bool NlmRequests::FindsAccessMonitoringMarker(const ConnectReply& reply) {
    const auto& marker = nlm::kAccessMonitoringMarker;
    for (std::size_t i = 0; i <= 2042; ++i)
        if (std::equal(marker.begin(), marker.end(), reply.begin() + static_cast<std::ptrdiff_t>(i),
                       [](char m, std::uint8_t b) { return static_cast<std::uint8_t>(m) == b; }))
            return true;
    return false;
}

// From "NIGHT,WEEK,;ABC" it takes "ABC". A zero byte before any semicolon gives an empty password.
Text NlmRequests::ExtractNlmPassword(const ConnectReply& reply) {
    std::size_t i = 0;
    while (i < reply.size() && reply[i] != ';' && reply[i] != 0) ++i;
    Text password;
    if (i >= reply.size() || reply[i] == 0) return password;
    for (++i; i < reply.size() && reply[i] != 0; ++i) password.Append(static_cast<char>(reply[i]));
    return password;
}

// A name ends at a comma or a zero, not at a semicolon, so the last name needs its comma too. In
// "NIGHT,WEEK,;ABC" the job WEEK matches on the second round; a job DAY stops at the semicolon and
// stays 0.
void NlmRequests::RefreshSubmittedFlags(const ConnectReply& reply, std::span<JobRecord* const> jobs) {
    for (JobRecord* each : jobs) {
        JobRecord& job = *each;
        job.SetSubmitted(0);
        const PText<24> description = job.Description();
        std::size_t at = 0;
        for (;;) {
            std::size_t end = at;
            while (end < reply.size() && reply[end] != ',' && reply[end] != 0) ++end;
            std::string_view name(reinterpret_cast<const char*>(reply.data() + at), end - at);
            if (name == description.View()) {
                job.SetSubmitted(1);
                break;
            }
            if (end >= reply.size() || reply[end] == 0) break;
            at = end + 1;
            if (at >= reply.size() || reply[at] == ';' || reply[at] == 0) break;
        }
    }
}

bool NlmRequests::SubmitJobRequest(JobRecord& record) {
    // Changes the caller's record; the checksum must be set before the bytes go out.
    record.SetChecksum(record.ComputeChecksum());
    return link_.NlmSend(nlm::kSubmit, JobRecord::kSize, record.bytes);
}

bool NlmRequests::DeactivateJobRequest(const JobRecord& record) { return link_.NlmSend(nlm::kDeactivate, 510, record.bytes); }

bool NlmRequests::DeleteLogRequest(const JobRecord& record) { return link_.NlmSend(nlm::kDeleteLog, 510, record.bytes); }

bool NlmRequests::RequestJobResult(const JobRecord& record, nlm::JobResult& result) {
    // The reply lies over the request's 612 bytes; its first 511 hold the result.
    std::array<std::uint8_t, nlm::ResultRequest::kSize> buffer{};
    const auto server = record.ServerName().Bytes();
    std::copy(server.begin(), server.end(), buffer.begin() + nlm::ResultRequest::kServerName);
    const auto description = record.Description().Bytes();
    std::copy(description.begin(), description.end(), buffer.begin() + nlm::ResultRequest::kDescription);
    const bool answered = link_.NlmQuery(nlm::kResult, 510, buffer);
    result = nlm::ParseResultReply(std::span(buffer).first<nlm::kChunkSize>());
    return answered;
}

}  // namespace qm
