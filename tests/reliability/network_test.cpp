// The console's NLM link against a qmserver that loses, delays, garbles or pads its
// replies, and qmserver against requests that are broken: nobody waits beyond the
// time-outs, nobody takes a packet that is not theirs, and good requests keep working.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "nlmlink/nlmlink.h"
#include "nlmlink/requests.h"
#include "server/jobs/resultstore.h"
#include "server/jobs/jobstore.h"
#include "support/loopback.h"
#include "support/tempdir.h"
#include "wire/ipx.h"

namespace qm {
namespace {

using testing::RawSocket;
using testing::RunningServer;
using testing::SampleServer;
using testing::Workstation;

struct Link {
    explicit Link(RunningServer& server)
        : station({{"FS1", server->NcpPort()}}), link(*station.ipx, *station.services, station.clock) {}
    // A connect (4 chunks of 511); the virtual ticks and the real milliseconds it took.
    bool Connect(std::uint32_t& ticks, long& realMs) {
        const std::uint32_t before = station.clock.Ticks();
        const auto begun = std::chrono::steady_clock::now();
        const bool ok = link.NlmQuery(nlm::kConnect, 2043, buffer);
        ticks = station.clock.Ticks() - before;
        realMs = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun).count());
        return ok;
    }
    Workstation station;
    NlmLink link;
    std::array<std::uint8_t, nlm::kConnectBufferSize> buffer{};
};

TEST(ConsoleAgainstAFaultyNlm, NoReplyIsWaitedForBeyondItsFiftyTicksAndOnlyGoodRepliesCount) {
    struct Case {
        const char* words;
        bool answered;
    };
    for (auto c : std::initializer_list<Case>{{"", true},
                                              {"silent", false},
                                              {"late 4000", false},
                                              {"late 100", true},
                                              {"drop-every 3", false},
                                              {"garble", false},
                                              {"stray", true}}) {
        SCOPED_TRACE(c.words);
        RunningServer server(SampleServer(c.words));
        Link console(server);
        std::uint32_t ticks = 0;
        long ms = 0;
        EXPECT_EQ(console.Connect(ticks, ms), c.answered);
        // Four chunks, each awaited for at most 50 ticks (plus the tick a wait may overrun).
        EXPECT_LE(ticks, 4u * 51u);
        // The virtual wait is spent for real only in short slices: no more than its length.
        EXPECT_LT(ms, 4 * 51 * 55 + 2000);
        if (c.answered) {
            const std::string reply(console.buffer.begin(), console.buffer.end());
            EXPECT_NE(reply.find("SECRET"), std::string::npos);
        }
    }
}

TEST(QmServerAgainstBrokenRequests, AFloodOfForeignAndBrokenPacketsDoesNotDelayAGoodConnect) {
    RunningServer server(SampleServer());
    Link console(server);
    std::uint32_t ticks = 0;
    long ms = 0;
    ASSERT_TRUE(console.Connect(ticks, ms));
    RawSocket flood;
    std::atomic<bool> stop{false};
    std::thread flooder([&] {
        IpxPacket fake;
        fake.FillHeaderForSending(IpxPacket::kSize);
        fake.SetSource(server->NlmAddress());
        fake.SetSignature();
        fake.SetCode(nlm::kConnect);
        while (!stop) {
            // Packets that claim the NLM's own address, and garbage, at the server's NLM port.
            flood.SendTo(server->NlmPort(), {fake.bytes.begin(), fake.bytes.end()});
            flood.SendTo(server->NlmPort(), std::vector<std::uint8_t>(17, 0xFF));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(console.Connect(ticks, ms)) << i;
        EXPECT_LT(ticks, 50u);
    }
    stop = true;
    flooder.join();
}

// A request packet to the server's NLM from this socket, as a console would send it.
std::vector<std::uint8_t> RequestPacket(RunningServer& server, RawSocket& from, std::uint8_t code,
                                        const std::uint8_t* payload) {
    IpxPacket p;
    p.FillHeaderForSending(IpxPacket::kSize);
    p.SetDestination(server->NlmAddress());
    p.SetSource(IpxAddress::Make(1, 0x7F000001, from.Port(), 0x4003));
    p.SetSignature();
    p.SetCode(code);
    if (payload) std::copy_n(payload, IpxPacket::kPayloadSize, p.bytes.begin() + IpxPacket::kPayload);
    return {p.bytes.begin(), p.bytes.end()};
}

// Sends the three chunks of a job record; true when every one got its reply.
bool SendJob(RunningServer& server, RawSocket& from, const JobRecord& job) {
    std::array<std::uint8_t, 3 * IpxPacket::kPayloadSize> bytes{};
    std::copy(job.bytes.begin(), job.bytes.end(), bytes.begin());
    for (int k = 0; k < 3; ++k) {
        from.SendTo(server->NlmPort(), RequestPacket(server, from, nlm::kSubmit, bytes.data() + k * IpxPacket::kPayloadSize));
        if (from.Receive(1000).empty()) return false;
    }
    return true;
}

// The servers that are sent GoodJob run on a clock that stands at nine in the morning, so
// that the daily job, due at midnight, does not start while a test runs.
constexpr DateTime kMorning{2024, 3, 7, 9, 0, 0};

JobRecord GoodJob(std::string_view description) {
    JobRecord job;
    job.SetDescription(description);
    job.SetServerName("FS1");
    job.SetVolume("SYS");
    job.SetFrequency(JobRecord::kDaily);
    job.SetChecksum(job.ComputeChecksum());
    return job;
}

std::vector<std::string> Active(Link& console) {
    NlmRequests requests(console.link);
    EXPECT_TRUE(requests.RequestConnect("FS1"));
    std::vector<std::string> out;
    const ConnectReply& reply = *requests.LastConnectReply();
    std::string text(reply.begin(), reply.end());
    for (const char* d : {"Good one", "Bad sum", "Two sources", "Three", "Short", "After"})
        if (text.find(d) != std::string::npos) out.push_back(d);
    return out;
}

TEST(QmServerAgainstBrokenRequests, ItDropsThemAndAnswersTheNextGoodConnect) {
    server::VirtualServerClock clock(kMorning);
    RunningServer server(SampleServer(), clock);
    Link console(server);
    RawSocket station;
    // The server's stations are 127.0.0.1 at any port, so a raw socket is a station.
    ASSERT_TRUE(SendJob(server, station, GoodJob("Good one")));

    JobRecord bad = GoodJob("Bad sum");
    bad.SetChecksum(static_cast<std::uint16_t>(bad.Checksum() + 1));
    EXPECT_FALSE(SendJob(server, station, bad));
    std::uint32_t ticks = 0;
    long ms = 0;
    EXPECT_TRUE(console.Connect(ticks, ms));

    // Short, unsigned and garbage datagrams.
    for (std::size_t size : {0u, 1u, 29u, 30u, 40u, 543u, 575u, 2000u})
        station.SendTo(server->NlmPort(), std::vector<std::uint8_t>(size, 0xA5));
    auto unsignedPacket = RequestPacket(server, station, nlm::kConnect, nullptr);
    unsignedPacket[IpxPacket::kSignature] = 'X';
    station.SendTo(server->NlmPort(), unsignedPacket);
    EXPECT_TRUE(station.Receive(300).empty());
    EXPECT_TRUE(console.Connect(ticks, ms));

    // A submit broken off after one chunk, then another code from the same source: the
    // half record is dropped, the connect is answered.
    JobRecord half = GoodJob("Short");
    station.SendTo(server->NlmPort(), RequestPacket(server, station, nlm::kSubmit, half.bytes.data()));
    EXPECT_FALSE(station.Receive(1000).empty());
    station.SendTo(server->NlmPort(), RequestPacket(server, station, nlm::kConnect, nullptr));
    EXPECT_FALSE(station.Receive(1000).empty());
    for (int k = 0; k < 3; ++k) station.Receive(100);  // the rest of the connect's replies, if any

    // Chunks of two records interleaved from two sources are kept apart by source.
    RawSocket other;
    JobRecord a = GoodJob("Two sources");
    JobRecord b = GoodJob("After");
    std::array<std::uint8_t, 3 * IpxPacket::kPayloadSize> ab{}, bb{};
    std::copy(a.bytes.begin(), a.bytes.end(), ab.begin());
    std::copy(b.bytes.begin(), b.bytes.end(), bb.begin());
    for (int k = 0; k < 3; ++k) {
        station.SendTo(server->NlmPort(), RequestPacket(server, station, nlm::kSubmit, ab.data() + k * 511));
        other.SendTo(server->NlmPort(), RequestPacket(server, other, nlm::kSubmit, bb.data() + k * 511));
        EXPECT_FALSE(station.Receive(1000).empty()) << k;
        EXPECT_FALSE(other.Receive(1000).empty()) << k;
    }
    EXPECT_EQ(Active(console), (std::vector<std::string>{"Good one", "Two sources", "After"}));
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A state file that can't be written: a directory in its place fails every write to it,
// as a read-only or full file system does, whoever runs the server. The file's bytes are
// kept aside and put back by Restore.
struct Unwritable {
    explicit Unwritable(std::string file) : path(std::move(file)), existed(std::filesystem::exists(path)) {
        if (existed) saved = ReadAll(path);
        std::filesystem::remove(path);
        std::filesystem::create_directory(path);
    }
    void Restore() const {
        std::filesystem::remove(path);
        if (existed) std::ofstream(path, std::ios::binary) << saved;
    }
    std::string path;
    bool existed;
    std::string saved;
};

// Deactivates the job; true when the request got its reply.
bool SendDeactivate(RunningServer& server, RawSocket& from, std::string_view description) {
    std::array<std::uint8_t, IpxPacket::kPayloadSize> payload{};
    const PText<24> text(description);
    std::copy(text.Bytes().begin(), text.Bytes().end(), payload.begin());
    from.SendTo(server->NlmPort(), RequestPacket(server, from, nlm::kDeactivate, payload.data()));
    return !from.Receive(1000).empty();
}

std::uint16_t ResultCode(Link& console, std::string_view description) {
    NlmRequests requests(console.link);
    nlm::JobResult result;
    if (!requests.RequestJobResult(GoodJob(description), result)) return 0xEEEE;
    return result.code;
}

// A submit or a deactivation the job store can't write is not answered (the console then
// says it can't communicate with the NLM) and changes nothing: the connect reply, the
// results and a restart all have the jobs as they were.
TEST(QmServerStateFiles, AChangeThatCanNotBeStoredIsNotAcknowledgedAndChangesNothing) {
    testing::TempDir tmp;
    const std::string state = tmp.MakeDir("state");
    auto description = SampleServer();
    description.stateDirectory = state;
    const std::string jobs = state + "/" + server::JobStore::kFileName;
    const std::string journal = state + "/" + server::JobStore::kJournalName;
    server::VirtualServerClock clock(kMorning);
    {
        RunningServer server(description, clock);
        RawSocket station;
        Link console(server);
        ASSERT_TRUE(SendJob(server, station, GoodJob("Good one")));
        ASSERT_FALSE(ReadAll(journal).empty());

        const Unwritable unwritableJournal(journal), unwritableSnapshot(jobs);
        EXPECT_FALSE(SendJob(server, station, GoodJob("Two sources")));
        EXPECT_FALSE(SendDeactivate(server, station, "Good one"));
        EXPECT_EQ(Active(console), (std::vector<std::string>{"Good one"}));
        EXPECT_EQ(ResultCode(console, "Two sources"), nlm::JobResult::kUnknownJob);
        EXPECT_EQ(ResultCode(console, "Good one"), nlm::JobResult::kWaitingToStart);
        int logged = 0;
        for (const std::string& line : server.Log())
            logged += line.rfind("refused job \"Two sources\": the job store can't be written: ", 0) == 0 ||
                      line.rfind("refused to deactivate job \"Good one\": the job store can't be written: ", 0) == 0;
        EXPECT_EQ(logged, 2);

        unwritableSnapshot.Restore();
        unwritableJournal.Restore();
        ASSERT_TRUE(SendJob(server, station, GoodJob("After")));
    }
    RunningServer again(description, clock);
    Link console(again);
    EXPECT_EQ(Active(console), (std::vector<std::string>{"Good one", "After"}));
}

TEST(QmServerStateFiles, AResultsFileThatCanNotBeWrittenStaysAsItWas) {
    testing::TempDir tmp;
    const std::string path = tmp.MakeDir("state") + "/RESULTS.QMS";
    server::ResultStore store(path);
    server::ResultStore::Entry entry;
    entry.result.code = 0;
    entry.result.filesScanned = 12;
    store.Set("First", entry);
    ASSERT_TRUE(store.Save());
    const std::string old = ReadAll(path);

    const Unwritable temporary(path + ".tmp");
    entry.result.filesScanned = 99;
    store.Set("Second", entry);
    EXPECT_FALSE(store.Save());
    EXPECT_EQ(ReadAll(path), old);
    EXPECT_TRUE(std::filesystem::is_empty(temporary.path));
    temporary.Restore();

    ASSERT_TRUE(store.Save());
    EXPECT_FALSE(std::filesystem::exists(temporary.path));
    server::ResultStore reread(path);
    std::string why;
    ASSERT_TRUE(reread.Load(why)) << why;
    ASSERT_NE(reread.Find("Second"), nullptr);
    EXPECT_EQ(reread.Find("Second")->result.filesScanned, 99u);
}

}  // namespace
}  // namespace qm
