/*
 * Checks the link that carries requests to an NLM over IPX and waits for its replies. A query
 * looks the NLM up in the server's bindery, sends the request in chunks of 511 bytes and keeps the
 * address of the NLM that answered; a later send goes to that address, so a send that is to
 * succeed needs a query before it. The far end is either a running server or a ScriptedNlm played
 * by the test, and time-outs are counted in ticks of the station's virtual clock.
 */
#include "nlmlink/nlmlink.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "server/jobs/jobstore.h"
#include "support/loopback.h"
#include "support/tempdir.h"
#include "wire/nlmpayloads.h"

namespace qm {
namespace {

using testing::RawSocket;
using testing::RunningServer;
using testing::SampleServer;
using testing::ScriptedNlm;
using testing::NlmReplyTo;
using testing::Workstation;

// A server whose only NLM object is played by the test.
server::ServerDescription ServerWithScriptedNlm(std::uint16_t port, bool alsoLive = false) {
    auto d = SampleServer();
    if (!alsoLive) d.nlm.reset();
    // The bindery names the test's port as an NLM, but the server itself answers nothing there;
    // that is left to the test's socket.
    d.deadNlms.push_back({{0x7F000001, port}, 0x8374});
    return d;
}

// The reply of a well-behaved NLM, under the signature given.
std::vector<std::uint8_t> ReplyTo(const std::vector<std::uint8_t>& request, char s0 = 'K', char s1 = 'T') {
    IpxPacket out = NlmReplyTo(request);
    out.bytes[IpxPacket::kSignature] = static_cast<std::uint8_t>(s0);
    out.bytes[IpxPacket::kSignature + 1] = static_cast<std::uint8_t>(s1);
    return {out.bytes.begin(), out.bytes.end()};
}

struct LinkOn {
    explicit LinkOn(std::uint16_t ncpPort) : station({{"FS1", ncpPort}}), link(*station.ipx, *station.services, station.clock) {}
    // Must stay declared above link, which is built from the station's IPX, services and clock.
    Workstation station;
    NlmLink link;
};

TEST(NlmLink, BeforeAnyQueryASendGoesToTheBroadcastNodeAndTimesOut) {
    RunningServer server(SampleServer());
    LinkOn on(server->NcpPort());
    EXPECT_EQ(on.link.Destination(), IpxAddress::Make(0, 0xFFFFFFFF, 0xFFFF, 0x8374));
    JobRecord record;
    EXPECT_FALSE(on.link.NlmSend(3, 510, record.bytes));
    // No lookup and one chunk: the whole cost is a single time-out of 50 ticks.
    EXPECT_EQ(on.station.clock.Ticks(), 50u);
    EXPECT_EQ(server->NlmPackets(), 0u);
}

TEST(NlmLink, ChunksFollowTheRequestLength) {
    RunningServer server(SampleServer());
    LinkOn on(server->NcpPort());
    std::array<std::uint8_t, nlm::kConnectBufferSize> connect{};
    // Without this query the sends below would go to the broadcast node and time out.
    ASSERT_TRUE(on.link.NlmQuery(nlm::kConnect, nlm::kConnectLength, connect));
    struct Case { std::uint8_t code; std::uint16_t length; std::uint64_t chunks; };
    // A chunk holds 511 bytes, and a length of 0 still takes one: 511 fits in one, 512 needs two,
    // and 1053 needs three, as two hold 1022.
    for (auto c : std::initializer_list<Case>{{3, 510, 1}, {5, 0, 1}, {3, 511, 1}, {3, 512, 2}, {0, 1053, 3}}) {
        JobRecord record;
        record.SetDescription("Daily");
        record.SetChecksum(record.ComputeChecksum());
        std::vector<std::uint8_t> buffer(record.bytes.begin(), record.bytes.end());
        buffer.resize(2044);
        const std::uint64_t before = server->NlmPackets();
        EXPECT_TRUE(on.link.NlmSend(c.code, c.length, buffer)) << c.length;
        EXPECT_EQ(server->NlmPackets() - before, c.chunks) << c.length;
    }
}

TEST(NlmLink, ConnectOf2043BytesTakesFourChunksAndFills2044Bytes) {
    const qm::testing::TempDir temp;
    const auto state = std::filesystem::path(temp.Path()) / "qm_connect_state";
    std::filesystem::create_directories(state);
    server::JobStore store(state.string());
    std::string error;
    // The store is filled before the server starts on it. Each description has 21 characters, so
    // 95 of them make 1995, enough to pass the 1533 bytes that three chunks hold.
    for (int i = 0; i < 95; ++i) {
        JobRecord r;
        r.SetDescription("Scan job number " + std::to_string(10000 + i));
        ASSERT_TRUE(store.Submit(r, error)) << error;
    }
    auto d = SampleServer();
    d.stateDirectory = state.string();
    RunningServer server(d);
    LinkOn on(server->NcpPort());

    std::array<std::uint8_t, nlm::kConnectBufferSize> buffer{};
    std::memcpy(buffer.data(), "FS1", 3);
    ASSERT_TRUE(on.link.NlmQuery(nlm::kConnect, nlm::kConnectLength, buffer));
    const auto want = nlm::BuildConnectReply(store.ActiveDescriptions(), "SECRET", true);
    ASSERT_NE(want[1900], 0);  // the text reaches into the fourth chunk
    EXPECT_TRUE(std::equal(want.begin(), want.end(), buffer.begin()));
    // Four chunks of 511 make 2044 bytes, one more than was asked for; what lies behind them in
    // the larger buffer stays untouched.
    EXPECT_TRUE(std::all_of(buffer.begin() + 2044, buffer.end(), [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(server->NlmPackets(), 4u);
    EXPECT_EQ(on.link.Destination(), server->NlmAddress());
}

TEST(NlmLink, EveryChunkOfAQueryCarriesTheSamePayloadInAFullPacket) {
    ScriptedNlm nlm([](const auto& packet, std::uint16_t from, RawSocket& own) { own.SendTo(from, ReplyTo(packet)); });
    RunningServer server(ServerWithScriptedNlm(nlm.Port()));
    LinkOn on(server->NcpPort());
    std::array<std::uint8_t, nlm::kConnectBufferSize> buffer{};
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<std::uint8_t>(i * 7 + 1);
    // The replies overwrite buffer, so what was sent is compared with a copy.
    const auto original = buffer;
    ASSERT_TRUE(on.link.NlmQuery(4, 2043, buffer));

    const auto packets = nlm.Packets();
    ASSERT_EQ(packets.size(), 4u);
    for (const auto& p : packets) {
        ASSERT_EQ(p.size(), IpxPacket::kSize);
        // After the 30 bytes of IPX header (checksum, length, packet type at 5, destination at 6)
        // come the signature, the request code at 32 and 511 bytes of payload from 33 to 543; the
        // rest up to 576 is zero.
        EXPECT_EQ(ReadBigEndian16(&p[0]), 0xFFFF);
        EXPECT_EQ(ReadBigEndian16(&p[2]), 576);
        EXPECT_EQ(p[5], 4);
        EXPECT_EQ(IpxAddress::FromBytes(&p[6]), IpxAddress::Make(1, 0x7F000001, nlm.Port(), 0x8374));
        EXPECT_EQ(p[30], 'K');
        EXPECT_EQ(p[31], 'T');
        EXPECT_EQ(p[32], 4);
        EXPECT_TRUE(std::equal(original.begin(), original.begin() + 511, p.begin() + 33));
        EXPECT_TRUE(std::all_of(p.begin() + 544, p.end(), [](std::uint8_t b) { return b == 0; }));
    }
}

TEST(NlmLink, AStrayPacketNeitherEndsNorExtendsTheWait) {
    struct Case { bool thenReply; std::uint32_t startTick; };
    // Fifty ticks from tick 230 end at 280, which is 24 in a byte, so a plain comparison of tick
    // bytes would end the wait at once. Ticks become milliseconds by 65536000 / 1193182, rounded
    // up: 10 ticks are 550.
    for (auto c : std::initializer_list<Case>{{true, 0}, {false, 10}, {false, 230}}) {
        ScriptedNlm nlm([&](const auto& packet, std::uint16_t from, RawSocket& own) {
            // The stray goes out first, so the link has to pass over it to reach the true reply.
            own.SendTo(from, ReplyTo(packet, 'Z', 'Z'));
            if (c.thenReply) own.SendTo(from, ReplyTo(packet));
        });
        RunningServer server(ServerWithScriptedNlm(nlm.Port()));
        LinkOn on(server->NcpPort());
        // Park the virtual clock on the wanted tick byte (the deadline wraps past 255).
        on.station.clock.Advance((c.startTick * 65536000ULL + 1193181) / 1193182);
        std::array<std::uint8_t, 511> buffer{};
        const std::uint32_t before = on.station.clock.Ticks();
        EXPECT_EQ(on.link.NlmQuery(1, 510, buffer), c.thenReply);
        const std::uint32_t waited = on.station.clock.Ticks() - before;
        if (c.thenReply) {
            EXPECT_LT(waited, 50u);
        } else {
            // The bindery lookup costs real milliseconds too: at most one tick of them.
            EXPECT_GE(waited, 50u) << c.startTick;
            EXPECT_LE(waited, 51u) << c.startTick;
        }
    }
}

TEST(NlmLink, APacketFromAForeignAddressIsIgnored) {
    RawSocket foreign(0x7F000001, testing::ServerSeal());
    struct Case { const char* what; bool fromForeignPort; bool foreignIpxSource; };
    for (auto c : std::initializer_list<Case>{{"udp source", true, false}, {"ipx source", false, true}}) {
        ScriptedNlm nlm([&](const auto& packet, std::uint16_t from, RawSocket& own) {
            auto reply = ReplyTo(packet);
            // An IPX address is four bytes of network, six of node and two of socket; the port is
            // the node's last two, at offset 8.
            if (c.foreignIpxSource) WriteBigEndian16(&reply[IpxPacket::kSource + 8], foreign.Port());
            (c.fromForeignPort ? foreign : own).SendTo(from, reply);
        });
        RunningServer server(ServerWithScriptedNlm(nlm.Port()));
        LinkOn on(server->NcpPort());
        std::array<std::uint8_t, 511> buffer{};
        EXPECT_FALSE(on.link.NlmQuery(1, 510, buffer)) << c.what;
        // One chunk was asked for, so one reply came and was dropped: either wrong source is
        // enough.
        EXPECT_EQ(on.station.ipx->DroppedDatagrams(), 1u) << c.what;
    }
}

TEST(NlmLink, TheFirstOfTwoNlmsIsDeadSoTheSecondAnswersAndGetsLaterSends) {
    auto d = SampleServer();
    // The port is held open so that packets to it vanish in silence; a closed port could draw an
    // error from the system instead of a time-out.
    RawSocket nothingListens;  // bound, never read
    d.deadNlms.push_back({{0x7F000001, nothingListens.Port()}, 0x8374});
    RunningServer server(d);
    LinkOn on(server->NcpPort());
    std::array<std::uint8_t, nlm::kConnectBufferSize> buffer{};
    const std::uint32_t before = on.station.clock.Ticks();
    ASSERT_TRUE(on.link.NlmQuery(4, 2043, buffer));
    const std::uint32_t waited = on.station.clock.Ticks() - before;
    EXPECT_GE(waited, 50u);
    EXPECT_LT(waited, 100u);  // one time-out, not two
    EXPECT_EQ(on.link.Destination(), server->NlmAddress());

    JobRecord record;
    // 510 bytes are one chunk, so one packet more shows that the send went to the NLM that
    // answered.
    const std::uint64_t packets = server->NlmPackets();
    EXPECT_TRUE(on.link.NlmSend(3, 510, record.bytes));
    EXPECT_EQ(server->NlmPackets(), packets + 1);
}

TEST(NlmLink, ASendFailsWhenTheNlmStopsAnsweringAfterAGoodQuery) {
    RunningServer server(SampleServer());
    LinkOn on(server->NcpPort());
    std::array<std::uint8_t, nlm::kConnectBufferSize> buffer{};
    ASSERT_TRUE(on.link.NlmQuery(4, 2043, buffer));
    server.Stop();
    JobRecord record;
    // The query's success does not carry over: a send succeeds only when it is answered itself.
    EXPECT_FALSE(on.link.NlmSend(3, 510, record.bytes));
}

TEST(NlmLink, AQueryFailsWhenTheBinderyHoldsNoNlm) {
    auto d = SampleServer();
    d.nlm.reset();
    RunningServer server(d);
    LinkOn on(server->NcpPort());
    std::array<std::uint8_t, 511> buffer{};
    EXPECT_FALSE(on.link.NlmQuery(1, 510, buffer));
    EXPECT_LT(on.station.clock.Ticks(), 50u);  // nothing to wait for
}

TEST(NlmLink, TheNlmsMisbehaviourDecidesTheOutcome) {
    struct Case { const char* words; bool ok; };
    // The wait of 50 ticks, about 2.7 seconds, outlasts "late 100" but not "late 4000"; with
    // "drop-every 1" no packet gets an answer.
    for (auto c : std::initializer_list<Case>{{"late 100", true}, {"stray", true}, {"late 4000", false},
                                              {"garble", false}, {"drop-every 1", false}, {"silent", false}}) {
        RunningServer server(SampleServer(c.words));
        LinkOn on(server->NcpPort());
        std::array<std::uint8_t, 511> buffer{};
        EXPECT_EQ(on.link.NlmQuery(1, 510, buffer), c.ok) << c.words;
    }
}

}  // namespace
}  // namespace qm
