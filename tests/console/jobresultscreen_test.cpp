// The job result window against an NLM on loopback: qmserver, or one played by the test
// when the reply must hold chosen codes.
#include "console/jobresultscreen.h"

#include <gtest/gtest.h>

#include <atomic>

#include "support/actionsfixture.h"
#include "wire/ipx.h"
#include "wire/nlmpayloads.h"

namespace qm::testing {
namespace {

struct Result {
    std::uint16_t code;
    std::int32_t scanned;
};

// A reply of a well-behaved NLM, with the result laid over its payload.
std::vector<std::uint8_t> ReplyTo(const std::vector<std::uint8_t>& request, const Result* result) {
    IpxPacket out = qm::testing::NlmReplyTo(request);
    if (result) {
        // Finished 2024-03-09 at 14:05, two viruses found, one of them left.
        const auto reply =
            nlm::BuildResultReply(nlm::JobResult{result->code, {2024, 3, 9, 14, 5, 0}, result->scanned, 2, 1});
        std::copy(reply.begin(), reply.end(), out.bytes.begin() + IpxPacket::kPayload);
    }
    return {out.bytes.begin(), out.bytes.end()};
}

// An NLM that answers the result requests in turn from a list; after the list, with
// zeros (which the window shows as "Fail.").
class ResultNlm {
public:
    // silent: result requests get no answer at all.
    explicit ResultNlm(std::vector<Result> results, bool silent = false)
        : results_(std::move(results)), nlm_([this, silent](const auto& packet, std::uint16_t from, RawSocket& own) {
              const bool isResult = packet.size() > IpxPacket::kCode && packet[IpxPacket::kCode] == nlm::kResult;
              if (isResult && silent) return;
              const std::size_t k = isResult ? answered_++ : 0;
              own.SendTo(from, ReplyTo(packet, isResult && k < results_.size() ? &results_[k] : nullptr));
          }) {}
    std::uint16_t Port() const { return nlm_.Port(); }
    std::size_t Answered() const { return answered_; }

private:
    std::vector<Result> results_;
    std::atomic<std::size_t> answered_{0};
    ScriptedNlm nlm_;
};

void PlayedBy(const ResultNlm& nlm, server::ServerDescription& d) {
    d.nlm.reset();
    d.deadNlms.push_back({{0x7F000001, nlm.Port()}, 0x8374});
}

// The result window's rows 2 to 10 in a frame, as the user reads them.
std::vector<std::string> WindowRows(const std::vector<std::string>& frame) {
    std::vector<std::string> rows;
    for (int row = 2; row <= 10; ++row) {
        std::string s = frame[static_cast<std::size_t>(5 + row - 1)].substr(6, 69);
        rows.push_back(s.substr(0, s.find_last_not_of(' ') + 1));
    }
    return rows;
}

// The frames in which the result window stood, one per refresh: each pass is shown
// before its pause; the key wait at the end shows the last pass once more.
std::vector<std::vector<std::string>> Passes(const SnapshotDisplay& display) {
    std::vector<std::vector<std::string>> passes;
    for (const auto& f : display.frames)
        if (f[4].find(" Job Result ") != std::string::npos) passes.push_back(WindowRows(f));
    if (!passes.empty()) passes.pop_back();
    return passes;
}

JobRecord SubmittedJob() {
    JobRecord job = LoggedJob("Nightly");
    job.SetSubmitted(1);
    return job;
}

TEST(JobResultScreen, AJobThatIsNotSubmittedShowsNothingAndAsksNothing) {
    ActionsHarness h;
    h.Add(LoggedJob("Nightly"));
    const std::uint64_t packets = (*h.running)->NlmPackets();
    EXPECT_TRUE(h.Run([&] { h.result->ShowJobResult(); }));
    EXPECT_TRUE(Passes(h.display).empty());
    EXPECT_EQ((*h.running)->NlmPackets(), packets);
}

TEST(JobResultScreen, AWaitingJobIsShownAndRefreshedOnceASecondUntilAKey) {
    ActionsHarness h;
    JobRecord later = LoggedJob("Nightly", JobRecord::kOnce);
    later.SetScheduleYear(2090);
    later.SetScheduleMonth(1);
    later.SetScheduleDay(1);
    h.Add(later);
    h.Run([&] { h.actions->SubmitSelectedJob(); });
    const std::string bottom = h.Row(25);
    h.t.keyboard.After(2500).Type("x");
    ASSERT_TRUE(h.Run([&] { h.result->ShowJobResult(); }));
    const auto passes = Passes(h.display);
    ASSERT_EQ(passes.size(), 3u);
    EXPECT_EQ(passes[0][0], "Job Nightly on : FS1");
    EXPECT_EQ(passes[0][1], "--------------------");
    EXPECT_EQ(passes[0][3], "Result code   :  Waiting to start.");
    EXPECT_EQ(passes[2][3], "Result code   :  Waiting to start.");
    EXPECT_EQ(passes[0][4].rfind("Date finished : ", 0), 0u);
    EXPECT_EQ(h.display.frames[h.display.frames.size() - 2][24].rfind("Press any key to continue...", 0), 0u);
    // The key that closed the window is taken; the bottom row is as it was.
    EXPECT_TRUE(h.t.keyboard.Finished());
    EXPECT_FALSE(h.t.platform.keyboard.KeyWaiting());
    EXPECT_EQ(h.Row(25), bottom);
    EXPECT_FALSE(h.Shows("Job Result"));
}

TEST(JobResultScreen, AFailedOrUnknownPassKeepsTheRowsOfTheLastRunWithData) {
    ResultNlm nlm({{1, 120}, {258, 77}, {4, 999}});
    ActionsHarness h([&](server::ServerDescription& d) { PlayedBy(nlm, d); });
    h.Add(SubmittedJob());
    h.t.keyboard.After(3500).Type("x");
    ASSERT_TRUE(h.Run([&] { h.result->ShowJobResult(); }));
    const auto passes = Passes(h.display);
    ASSERT_EQ(passes.size(), 4u);
    const std::vector<std::string> done = {"Job Nightly on : FS1", "--------------------", "",
                                           "Result code   :  Done OK.", "Date finished : 03-09-24",
                                           "Time finished : 14:05", "Files scanned : 120", "Viruses found : 2",
                                           "Not removed   : 1"};
    EXPECT_EQ(passes[0], done);
    // 258 has the low byte 2: unknown, yet its data are written.
    EXPECT_EQ(passes[1][3], "Result code   :  Unknown.");
    EXPECT_EQ(passes[1][6], "Files scanned : 77");
    // Code 4 and then a reply of zeros: the rows of the pass before stay.
    EXPECT_EQ(passes[2][3], "Result code   :  Unknown.");
    EXPECT_EQ(passes[2][6], "Files scanned : 77");
    EXPECT_EQ(passes[3][3], "Result code   :  Fail.");
    EXPECT_EQ(passes[3][6], "Files scanned : 77");
}

TEST(JobResultScreen, WithoutAnAnswerTheWindowDoesNotOpen) {
    ResultNlm nlm({}, true);
    ActionsHarness h([&](server::ServerDescription& d) { PlayedBy(nlm, d); });
    h.Add(SubmittedJob());
    EXPECT_FALSE(h.Run([&] { h.result->ShowJobResult(); }));
    EXPECT_TRUE(h.Shows("Can't communicate with Quillmar.NLM"));
    EXPECT_FALSE(h.Shows("Job Result"));
}

}  // namespace
}  // namespace qm::testing
