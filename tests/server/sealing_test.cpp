// Sealed datagrams against the real qmserver program on loopback: what is not sealed with
// the key of its connection, comes from elsewhere, is too old, too far off or sent twice
// is dropped with a line in the log and no reply, and the password never travels in the
// clear.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "console/joblist.h"
#include "nlmlink/requests.h"
#include "support/childprocess.h"
#include "support/loopback.h"
#include "support/testkeys.h"
#include "wire/descriptionwords.h"
#include "wire/ipx.h"
#include "wire/ncplite.h"
#include "wire/nlmpayloads.h"
#include "volumefixture.h"

namespace qm {
namespace {

using host::SealDirection;
using qm::testing::QmServerChild;
using qm::testing::RawSocket;
using server::testing::TempTree;

constexpr std::uint64_t kSecondUs = 1'000'000;

// A server FS1 with connection 3 at 127.0.0.1 and connection 5 at 127.0.0.2, both with the
// test key (unless a test gives other connection lines), its volume SYS: and its state.
struct SealedSite {
    explicit SealedSite(const std::string& connections = "connection 3 ADMIN 127.0.0.1:4003" QM_TEST_KEY
                                                         "\nconnection 5 - 127.0.0.2:4003" QM_TEST_KEY "\n") {
        std::filesystem::create_directories(tree.Path("SYS"));
        std::filesystem::create_directories(tree.Path("STATE"));
        tree.Write("fs.cfg", "server FS1\nlisten 127.0.0.1:0\nnetwork 00000001\nuser ADMIN\n" + connections +
                                 "nlm 127.0.0.1:0 password SECRET\nvolume SYS: " +
                                 QuoteDescriptionWord(tree.Path("SYS").string()) + "\nstate " +
                                 QuoteDescriptionWord(tree.Path("STATE").string()) + "\n" +
                                 qm::testing::TestSignaturesLine());
        std::filesystem::permissions(tree.Path("fs.cfg"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    std::unique_ptr<QmServerChild> Start() const {
        auto server = std::make_unique<QmServerChild>(tree.Path("fs.cfg"), tree.Path("err"), qm::testing::ChildEnvironment{{"TZ", "UTC0"}});
        EXPECT_NE(server->NlmPort(), 0) << server->Log();
        return server;
    }
    TempTree tree;
};

// The chunks of a request as a station sends them from `port` to the NLM at nlmPort.
std::vector<std::vector<std::uint8_t>> RequestPackets(std::uint16_t nlmPort, std::uint16_t port, std::uint8_t code,
                                                      std::span<const std::uint8_t> data = {}) {
    std::vector<std::vector<std::uint8_t>> packets;
    const std::size_t chunks = nlm::ChunksForCode(code);
    for (std::size_t k = 0; k < chunks; ++k) {
        IpxPacket packet;
        packet.FillHeaderForSending(IpxPacket::kSize);
        packet.SetDestination(IpxAddress::Make(1, 0x7F000001, nlmPort, 0x8374));
        packet.SetSource(IpxAddress::Make(1, 0x7F000001, port, 0x4000));
        packet.SetSignature();
        packet.SetCode(code);
        for (std::size_t i = 0; i < IpxPacket::kPayloadSize && k * IpxPacket::kPayloadSize + i < data.size(); ++i)
            packet.Payload()[i] = data[k * IpxPacket::kPayloadSize + i];
        packets.emplace_back(packet.bytes.begin(), packet.bytes.end());
    }
    return packets;
}

std::vector<std::uint8_t> ResultRequest(std::uint16_t nlmPort, std::uint16_t port) {
    return RequestPackets(nlmPort, port, nlm::kResult).front();
}

// A station's sealing with a clock of the test's: the real time moved by an offset.
host::DatagramSeal SkewedSeal(std::int64_t offsetUs, std::uint32_t session) {
    return host::DatagramSeal(
        [offsetUs] { return static_cast<std::uint64_t>(static_cast<std::int64_t>(host::RealTimeMicroseconds()) + offsetUs); },
        session);
}

TEST(Sealing, WhatIsNotTakenGetsNoReplyAndALineInTheLog) {
    SealedSite site;
    // Sealed before the server's start: its start is the floor.
    host::DatagramSeal early;
    RawSocket station(0x7F000001, qm::testing::kPlain);
    const auto beforeTheStart = early.Seal(qm::testing::TestKey(), 3, SealDirection::kToServer,
                                           ResultRequest(0, station.Port()));
    const auto server = site.Start();
    const std::uint16_t nlm = server->NlmPort();
    const auto request = ResultRequest(nlm, station.Port());
    host::DatagramSeal seal;
    const auto answered = [&](const std::vector<std::uint8_t>& datagram) {
        station.SendRawTo(nlm, datagram);
        return !station.ReceiveRaw(500).empty();
    };
    const auto good = seal.Seal(qm::testing::TestKey(), 3, SealDirection::kToServer, request);
    ASSERT_TRUE(answered(good)) << server->Log();

    host::DatagramSeal ahead = SkewedSeal(61 * std::int64_t{kSecondUs}, 2), behind = SkewedSeal(-61 * std::int64_t{kSecondUs}, 3);
    const auto sealed = [&](host::DatagramSeal& by, const host::SealKey& key, std::uint8_t connection, SealDirection direction) {
        return [&by, key, connection, direction, &request] { return by.Seal(key, connection, direction, request); };
    };
    const host::SealKey key = qm::testing::TestKey();
    // Each made when it is sent.
    struct Case { const char* what; std::function<std::vector<std::uint8_t>()> datagram; const char* logged; };
    for (const auto& c : std::vector<Case>{
             {"plain", [&] { return request; }, "not sealed, and no connection of that address has key none"},
             {"another key", sealed(seal, qm::testing::OtherTestKey(), 3, SealDirection::kToServer),
              "connection 3: it does not open with its connection's key"},
             {"a changed byte",
              [&] {
                  auto changed = seal.Seal(key, 3, SealDirection::kToServer, request);
                  changed[100] ^= 1;
                  return changed;
              },
              "connection 3: it does not open"},
             {"the server's direction", sealed(seal, key, 3, SealDirection::kToStation), "connection 3: it does not open"},
             {"a connection of another address", sealed(seal, key, 5, SealDirection::kToServer),
              "connection 5 belongs to another address"},
             {"a connection not in the table", sealed(seal, key, 9, SealDirection::kToServer), "sealed for no connection with a key"},
             {"a clock 61 s ahead", sealed(ahead, key, 3, SealDirection::kToServer), "connection 3: its clock is more than 60 s off"},
             {"a clock 61 s behind", sealed(behind, key, 3, SealDirection::kToServer), "connection 3: its clock is more than 60 s off"},
             {"sent before the server's start", [&] { return beforeTheStart; }, "connection 3: it is older than what is taken"},
             {"the good one again", [&] { return good; }, "connection 3: it was taken before (a replay)"},
         }) {
        EXPECT_FALSE(answered(c.datagram())) << c.what;
        EXPECT_TRUE(server->WaitForLog("dropped a datagram from 127.0.0.1:" + std::to_string(station.Port()) + ": " + c.logged,
                                       std::chrono::seconds(5)))
            << c.what << "\n" << server->Log();
    }
    // The NCP-lite socket takes nothing plain either.
    NetWareBuffer buffer{};
    ncp::ConnectionRequest::Build(buffer, ncp::kGetConnectionInformation, 3);
    const auto ncpRequest = ncp::RequestDatagram::Make(ncp::kFunction, 3, 1, buffer);
    const std::vector<std::uint8_t> plainNcp(ncpRequest.bytes.begin(), ncpRequest.bytes.end());
    EXPECT_FALSE([&] {
        station.SendRawTo(server->NcpPort(), plainNcp);
        return !station.ReceiveRaw(500).empty();
    }());
    station.SendRawTo(server->NcpPort(), seal.Seal(qm::testing::TestKey(), 3, SealDirection::kToServer, plainNcp));
    EXPECT_FALSE(station.ReceiveRaw(2000).empty());
    EXPECT_TRUE(answered(seal.Seal(qm::testing::TestKey(), 3, SealDirection::kToServer, request)));
    EXPECT_EQ(server->Log().find(qm::testing::kTestKeyText), std::string::npos) << "a key is never logged";
    EXPECT_EQ(server->Stop().status, 0);
}

// As an attacker on the same machine: an Erase job over SYS:\VICTIM, sent plain from
// 127.0.0.1 where the console's connection is, erases nothing and is not stored; the same
// datagrams sealed are taken.
TEST(Sealing, APlainEraseJobFromALocalUserErasesNothing) {
    SealedSite site;
    site.tree.Write("SYS/VICTIM/EICAR.COM", server::testing::kEicar);
    const auto server = site.Start();
    JobRecord job = server::testing::ScanJob("Erase it");
    job.SetStartPath("\\VICTIM");
    job.SetAction(JobRecord::kEraseFile);
    job.SetFrequency(JobRecord::kNow);
    SetJobSchedule(job, server::testing::UtcNow());
    job.SetChecksum(job.ComputeChecksum());
    RawSocket attacker(0x7F000001, qm::testing::kPlain);
    for (const auto& packet : RequestPackets(server->NlmPort(), attacker.Port(), nlm::kSubmit, job.bytes))
        attacker.SendRawTo(server->NlmPort(), packet);
    EXPECT_TRUE(attacker.ReceiveRaw(1000).empty());
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_TRUE(site.tree.Exists("SYS/VICTIM/EICAR.COM"));
    EXPECT_EQ(server->Log().find("submitted"), std::string::npos) << server->Log();
    EXPECT_TRUE(server->WaitForLog("not sealed", std::chrono::seconds(1))) << server->Log();
    EXPECT_EQ(server->Stop().status, 0);
}

// What the console sends, sent again as it was, is not taken: the datagrams of a submit
// replayed after the job was deactivated make it active neither now nor after a restart.
TEST(Sealing, ASubmitSentAgainDoesNotMakeADeactivatedJobActive) {
    SealedSite site;
    auto server = site.Start();
    JobRecord job = server::testing::ScanJob("Weekly scan");
    job.SetChecksum(job.ComputeChecksum());
    RawSocket station(0x7F000001, qm::testing::kPlain);
    host::DatagramSeal seal;
    const host::SealKey key = qm::testing::TestKey();
    std::vector<std::vector<std::uint8_t>> submit;
    for (const auto& packet : RequestPackets(server->NlmPort(), station.Port(), nlm::kSubmit, job.bytes))
        submit.push_back(seal.Seal(key, 3, SealDirection::kToServer, packet));
    // The replies that come (each chunk of a request has one), until a second passes
    // without one.
    const auto send = [&](const std::vector<std::vector<std::uint8_t>>& datagrams, std::uint16_t port) {
        for (const auto& d : datagrams) station.SendRawTo(port, d);
        std::size_t replies = 0;
        while (!station.ReceiveRaw(1000).empty()) ++replies;
        return replies;
    };
    ASSERT_EQ(send(submit, server->NlmPort()), 3u) << server->Log();
    std::vector<std::uint8_t> description(IpxPacket::kPayloadSize, 0);
    std::copy_n(job.bytes.begin(), 25, description.begin());
    ASSERT_EQ(send({seal.Seal(key, 3, SealDirection::kToServer,
                              RequestPackets(server->NlmPort(), station.Port(), nlm::kDeactivate, description).front())},
                   server->NlmPort()),
              1u);
    const auto active = [&](std::uint16_t nlmPort) {
        qm::testing::Workstation console({{"FS1", server->NcpPort()}});
        NlmLink link(*console.ipx, *console.services, console.clock);
        std::array<std::uint8_t, nlm::kConnectBufferSize> reply{};
        EXPECT_TRUE(link.NlmQuery(nlm::kConnect, nlm::kConnectLength, reply)) << nlmPort;
        return std::string(reinterpret_cast<const char*>(reply.data()));
    };
    EXPECT_EQ(active(server->NlmPort()), ";SECRET");
    EXPECT_EQ(send(submit, server->NlmPort()), 0u);
    EXPECT_EQ(active(server->NlmPort()), ";SECRET");

    // After a restart, on its new port: sent before the start.
    EXPECT_EQ(server->Stop().status, 0);
    server = site.Start();
    EXPECT_EQ(send(submit, server->NlmPort()), 0u);
    EXPECT_EQ(active(server->NlmPort()), ";SECRET");
    EXPECT_EQ(server->Stop().status, 0);
}

// The connect reply holds the NLM password: on the wire only sealed, for a keyed connection.
// A "key none" station gets it plain, as the console reads it.
TEST(Sealing, ThePasswordIsInNoDatagramOnTheWire) {
    for (const bool keyed : {true, false}) {
        SealedSite site(keyed ? "connection 3 ADMIN 127.0.0.1:4003" QM_TEST_KEY "\n" : "connection 3 ADMIN 127.0.0.1:4003 key none\n");
        const auto server = site.Start();
        RawSocket station(0x7F000001, keyed ? qm::testing::StationSeal() : qm::testing::kPlain);
        std::string wire, opened;
        host::DatagramSeal opener;
        for (const auto& packet : RequestPackets(server->NlmPort(), station.Port(), nlm::kConnect)) {
            station.SendTo(server->NlmPort(), packet);
            const auto raw = station.ReceiveRaw(2000);
            ASSERT_FALSE(raw.empty()) << server->Log();
            wire.append(raw.begin(), raw.end());
            std::vector<std::uint8_t> plain = raw;
            if (keyed) {
                ASSERT_EQ(opener.Open(qm::testing::TestKey(), 0, 3, SealDirection::kToStation, raw, plain), host::SealRefusal::kNone);
            }
            opened.append(plain.begin(), plain.end());
        }
        EXPECT_NE(opened.find(";SECRET"), std::string::npos) << keyed;
        EXPECT_EQ(wire.find("SECRET") == std::string::npos, keyed);
        EXPECT_EQ(server->Stop().status, 0);
    }
}

// The console over sealed datagrams: a wrong key looks like a server that is down (no
// reply, the usual waits), "key none" on both sides speaks plain.
TEST(Sealing, AConsoleWithAWrongKeySeesAServerThatIsDown) {
    struct Case { std::optional<host::SealKey> serverKey, consoleKey; bool connects; };
    for (const auto& c : {Case{qm::testing::TestKey(), qm::testing::OtherTestKey(), false}, Case{qm::testing::TestKey(), std::nullopt, false},
                          Case{std::nullopt, qm::testing::TestKey(), false}, Case{std::nullopt, std::nullopt, true}}) {
        auto d = qm::testing::SampleServer();
        for (auto& connection : d.connections) connection.key = c.serverKey;
        qm::testing::RunningServer server(d);
        qm::testing::Workstation console({{"FS1", server->NcpPort()}});
        console.description.servers.front().key = c.consoleKey;
        UdpNetWareShell shell(console.clock, console.description, console.seal);
        UdpIpx ipx(console.clock, console.description, console.seal);
        RecordingConsoleOutput out;
        StartupTrace trace(out);
        NetWareServices services(shell, ipx, trace);
        NlmLink link(ipx, services, console.clock);
        NlmRequests requests(link);
        EXPECT_EQ(requests.RequestConnect("FS1"), c.connects) << c.connects;
    }
}

// A key is part of the connection table: SIGHUP's reload takes a new one, and from then on
// what the old key seals does not open.
TEST(Sealing, AReloadTakesAChangedKey) {
    SealedSite site("connection 3 ADMIN 127.0.0.1:4003" QM_TEST_KEY "\n");
    const auto server = site.Start();
    RawSocket oldKey(0x7F000001, qm::testing::StationSeal());
    RawSocket newKey(0x7F000001, qm::testing::TestSeal{qm::testing::OtherTestKey(), 3, SealDirection::kToServer});
    const auto answered = [&](RawSocket& station) {
        station.SendTo(server->NlmPort(), ResultRequest(server->NlmPort(), station.Port()));
        return !station.Receive(1000).empty();
    };
    EXPECT_TRUE(answered(oldKey));
    EXPECT_FALSE(answered(newKey));
    std::string config = site.tree.Read("fs.cfg");
    config.replace(config.find(qm::testing::kTestKeyText), 64, qm::testing::kOtherTestKeyText);
    site.tree.Write("fs.cfg", config);
    ::kill(server->Pid(), SIGHUP);
    ASSERT_TRUE(server->WaitForLog("description reloaded: 1 connection", std::chrono::seconds(10))) << server->Log();
    EXPECT_FALSE(answered(oldKey));
    EXPECT_TRUE(answered(newKey));
    EXPECT_EQ(server->Log().find(qm::testing::kOtherTestKeyText), std::string::npos) << "a key is never logged";
    EXPECT_EQ(server->Stop().status, 0);
}

}  // namespace
}  // namespace qm
