// The connect reply as the NLM sends it: the password, the access monitoring marker and
// the active descriptions that mark the console's jobs as submitted.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "fuzzinput.h"
#include "nlmlink/requests.h"

using namespace qm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ConnectReply reply{};
    std::copy_n(data, std::min(size, reply.size()), reply.begin());

    const Text password = NlmRequests::ExtractNlmPassword(reply);
    const PText<8> kept(password.View());  // what the console keeps of it
    fuzz::Require(kept.Length() <= 8);
    NlmRequests::FindsAccessMonitoringMarker(reply);

    // The first listed description, when the reply has one, must mark its job.
    const auto text = fuzz::AsText(reply.data(), reply.size());
    const std::size_t firstEnd = text.find_first_of(std::string_view(",;\0", 3));
    const bool listsFirst = firstEnd != std::string_view::npos && text[firstEnd] == ',' && firstEnd <= 24;

    std::array<JobRecord, 4> jobs{};
    jobs[0].SetDescription(listsFirst ? text.substr(0, firstEnd) : std::string_view("DAILY"));
    jobs[1].SetDescription("");
    jobs[2].SetDescription(text.substr(0, std::min<std::size_t>(24, size)));
    jobs[3].SetDescription("NIGHTLY SCAN");
    std::array<JobRecord*, 4> list{&jobs[0], &jobs[1], &jobs[2], &jobs[3]};
    for (JobRecord* job : list) job->SetSubmitted(7);
    NlmRequests::RefreshSubmittedFlags(reply, list);
    for (const JobRecord* job : list) fuzz::Require(job->Submitted() <= 1);
    if (listsFirst) fuzz::Require(jobs[0].Submitted() == 1);
    return 0;
}
