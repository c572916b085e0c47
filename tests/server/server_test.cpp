#include "server/protocol/fileserver.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <utility>

#include "nlmlink/nlmlink.h"
#include "support/childprocess.h"
#include "support/loopback.h"
#include "support/tempdir.h"
#include "support/testkeys.h"
#include "wire/descriptionwords.h"
#include "wire/ncplite.h"
#include "wire/nlmpayloads.h"

namespace qm {
namespace {

using testing::RawSocket;
using testing::RunningServer;
using testing::SampleServer;
using testing::Workstation;

// The names a Scan Bindery lists, each followed by a blank.
std::string BinderyNames(Workstation& station, std::uint16_t type, const char* pattern) {
    std::string names;
    // This value starts a scan. After that, the object id of each reply goes into the next
    // request, and the server continues behind that object.
    std::uint32_t last = 0xFFFFFFFF;
    for (;;) {
        NetWareBuffer request{}, reply{};
        ncp::ScanRequest::Build(request, last, type, pattern);
        station.services->NetWareRequest(ncp::kFunction, request, reply);
        // The end of the list arrives as a failed request. Any other failure ends the loop in the
        // same way, so a short list can also mean that a request went wrong.
        if (station.services->NetWareFailed) return names;
        last = ReadBigEndian32(reply.data() + ncp::ScanReply::kObjectId);
        names += ncp::RequestName(reply.data() + ncp::ScanReply::kObjectName, 48) + " ";
    }
}

TEST(FileServer, BinderyScanMatchesWildcards) {
    auto d = SampleServer();
    d.users.push_back("JOANNE");
    RunningServer server(d);
    Workstation station({{"FS1", server->NcpPort()}});
    // The names come back in a fixed order, which the expected strings rely on. A question mark
    // stands for at most one character: JO?E finds JOE but not JOANNE. Patterns ignore case, and
    // type 0xFFFF takes in objects of different types, here users and a group.
    struct Case { std::uint16_t type; const char* pattern; const char* want; };
    for (auto c : std::initializer_list<Case>{{1, "*", "ADMIN JOE JOANNE "},
                                              {1, "JO?E", "JOE "},  // '?' may match nothing
                                              {1, "?OE", "JOE "},
                                              {1, "J*E", "JOE JOANNE "},
                                              {1, "jo*", "JOE JOANNE "},
                                              {0xFFFF, "*E*", "JOE JOANNE EVERYONE "},
                                              {0x8989, "????????????????????QM", "QUILLMAR_FS1________QM "},
                                              {0x8989, "????????????????????QX", ""}}) {
        EXPECT_EQ(BinderyNames(station, c.type, c.pattern), c.want) << c.pattern;
    }
    EXPECT_LT(station.clock.Elapsed(), 1000u);  // no pattern makes the server think for long
}

TEST(FileServer, ForeignStationsAndMalformedFloodsDoNotDelayGoodAnswers) {
    RunningServer server(SampleServer());
    Workstation station({{"FS1", server->NcpPort()}});
    NlmLink link(*station.ipx, *station.services, station.clock);
    std::array<std::uint8_t, 2554> buffer{};
    // A query before the flood shows that the link works, so a failure afterwards can be put down
    // to the flood.
    ASSERT_TRUE(link.NlmQuery(4, 2043, buffer));

    RawSocket flood;
    // The lengths run from 0 to 299 bytes on the NCP port and from 0 to 28 on the NLM port, so
    // empty datagrams are included. An IPX header has 30 bytes, which makes each of the NLM
    // datagrams too short to be a packet.
    for (int i = 0; i < 2000; ++i) {
        flood.SendTo(server->NcpPort(), std::vector<std::uint8_t>(static_cast<std::size_t>(i % 300), 0x4E));
        flood.SendTo(server->NlmPort(), std::vector<std::uint8_t>(static_cast<std::size_t>(i % 29), 0x4B));
    }
    const std::uint32_t before = station.clock.Ticks();
    EXPECT_TRUE(link.NlmQuery(4, 2043, buffer));
    EXPECT_LT(station.clock.Ticks() - before, 50u);

    // A packet whose IPX source is not its sender is not answered (nor reflected elsewhere).
    IpxPacket packet;
    packet.FillHeaderForSending(576);
    packet.SetDestination(server->NlmAddress());
    // The address is the sender's own but port 9 is not, and that alone makes the packet foreign.
    // An answer would have gone to whoever listens on port 9.
    packet.SetSource(IpxAddress::Make(1, 0x7F000001, 9, 0x4000));
    packet.SetSignature();
    packet.SetCode(4);
    flood.SendTo(server->NlmPort(), {packet.bytes.begin(), packet.bytes.end()});
    EXPECT_TRUE(flood.Receive(200).empty());
    // The server counts on its own thread, so the counter is polled for up to about a second.
    for (int i = 0; i < 100 && server->ForeignDatagrams() == 0; ++i) usleep(10000);
    // Exactly one: the garbage of the flood counts as malformed, not as foreign.
    EXPECT_EQ(server->ForeignDatagrams(), 1u);
    // The kernel may drop some of the flood before the server sees it; what arrives is counted.
    EXPECT_GT(server->MalformedDatagrams(), 0u);
    // 2000 rounds with two datagrams each is the most there can be.
    EXPECT_LE(server->MalformedDatagrams(), 4000u);
}

// An NLM request packet to the server from the given IPX source.
std::vector<std::uint8_t> NlmPacket(const IpxAddress& nlm, const IpxAddress& source, std::uint8_t code) {
    // The source is written into the packet exactly as given and need not be the socket that sends
    // it. Tests of foreign packets depend on that.
    IpxPacket packet;
    packet.FillHeaderForSending(576);
    packet.SetDestination(nlm);
    packet.SetSource(source);
    packet.SetSignature();
    packet.SetCode(code);
    return {packet.bytes.begin(), packet.bytes.end()};
}
// For a server inside this process, which can be asked for its address. The form above also serves
// the tests of the child process, where only the port from the ready line is known.
std::vector<std::uint8_t> NlmPacket(RunningServer& server, const IpxAddress& source, std::uint8_t code) {
    return NlmPacket(server->NlmAddress(), source, code);
}

// Every datagram the server has taken from its NLM socket so far.
std::uint64_t DatagramsSeen(RunningServer& server) {
    return server->NlmPackets() + server->ForeignDatagrams() + server->MalformedDatagrams() + server->UnsealedDatagrams();
}

// A datagram from a station outside the connection table is not taken: plain, because no
// connection of its address has key none; sealed, because its connection has another address.
TEST(FileServer, AStationOutsideTheConnectionTableIsDroppedAndLogged) {
    struct Case { std::optional<host::SealKey> key; const char* logged; };
    for (const auto& c : {Case{std::nullopt, "not sealed, and no connection of that address has key none"},
                          Case{testing::TestKey(), "connection 3 belongs to another address"}}) {
        auto d = SampleServer();
        for (auto& connection : d.connections) connection.key = c.key;
        RunningServer server(d);
        RawSocket station(0x7F000001, c.key ? testing::StationSeal() : testing::kPlain);
        // Connection 3 is at 10.0.0.1 now, and a key none station there opens plain
        // datagrams from there only.
        server::ServerDescription::Connection moved = d.connections.front();
        moved.station.ipv4 = 0x0A000001;
        d.connections = {moved};
        RunningServer elsewhere(d);
        station.SendTo(elsewhere->NlmPort(), NlmPacket(elsewhere, IpxAddress::Make(1, 0x7F000001, station.Port(), 0x4000), 1));
        EXPECT_TRUE(station.Receive(500).empty());
        const auto log = elsewhere.Log();
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.find(c.logged) != std::string::npos; }))
            << c.logged;
        // The same datagram from where its connection is.
        station.SendTo(server->NlmPort(), NlmPacket(server, IpxAddress::Make(1, 0x7F000001, station.Port(), 0x4000), 1));
        EXPECT_FALSE(station.Receive(2000).empty()) << c.logged;
    }
}

// Sends no faster than the server takes them, so the kernel drops none of a flood.
void SendPaced(RunningServer& server, RawSocket& from, const std::vector<std::uint8_t>& bytes, std::uint64_t& sent) {
    // Waits while more than 64 datagrams are on their way. With 100 sent and 30 seen it waits
    // until 36 are seen. After 5000 short sleeps it sends anyway, so a server that has stopped
    // reading can't hang the test here. The caller keeps one total for all its senders, since the
    // counters do not tell them apart.
    for (int i = 0; i < 5000 && sent > DatagramsSeen(server) + 64; ++i) usleep(100);
    from.SendTo(server->NlmPort(), bytes);
    ++sent;
}

bool WaitUntil(const std::function<bool()>& done) {
    // Polls every 5 ms for about ten seconds at most. The condition is evaluated once more for the
    // result, so one that keeps state between calls must still hold on the call after it first
    // held.
    for (int i = 0; i < 2000 && !done(); ++i) usleep(5000);
    return done();
}

TEST(FileServer, AFloodOfUnfinishedRequestsStaysBoundedExpiresAndLetsAConsoleConnect) {
    auto d = SampleServer();
    constexpr std::uint32_t kOtherStations = 20, kSocketsEach = 20;
    for (std::uint32_t i = 0; i < kOtherStations; ++i)
        d.connections.push_back({static_cast<std::uint8_t>(10 + i), "", {0x7F000002 + i, 4003}, testing::TestKey(), 0});
    server::VirtualServerClock clock({2024, 3, 7, 9, 0, 0});
    RunningServer server(d, clock);
    Workstation station({{"FS1", server->NcpPort()}});
    NlmLink link(*station.ipx, *station.services, station.clock);
    const auto connects = [&] {
        std::array<std::uint8_t, 2554> buffer{};
        return link.NlmQuery(nlm::kConnect, 2043, buffer) && std::string(reinterpret_cast<const char*>(buffer.data())) == ";SECRET";
    };

    // First chunks, never a second: from one socket of the console's own address with ever
    // other networks and sockets in the IPX source, and from many sockets of other stations.
    std::atomic<int> flooding{1};  // how many other stations flood; 0 stops
    std::uint64_t sent = 0;
    std::thread flood([&] {
        RawSocket own;
        std::vector<std::vector<std::unique_ptr<RawSocket>>> others(kOtherStations);
        for (std::uint32_t i = 0; i < kOtherStations; ++i)
            for (std::uint32_t k = 0; k < kSocketsEach; ++k)
                others[i].push_back(std::make_unique<RawSocket>(0x7F000002 + i, testing::StationSeal(static_cast<std::uint8_t>(10 + i))));
        for (std::uint32_t n = 0;; ++n) {
            const int stations = flooding;
            if (stations == 0) break;
            const auto socket = static_cast<std::uint16_t>(0x4000 + n % 0x4000);
            SendPaced(server, own, NlmPacket(server, IpxAddress::Make(n, 0x7F000001, own.Port(), socket), nlm::kConnect), sent);
            const std::uint32_t at = n % static_cast<std::uint32_t>(stations);
            RawSocket& other = *others[at][n / static_cast<std::uint32_t>(stations) % kSocketsEach];
            const std::uint8_t code = n % 2 ? nlm::kSubmit : nlm::kConnect;
            SendPaced(server, other, NlmPacket(server, IpxAddress::Make(n, 0x7F000002 + at, other.Port(), socket), code), sent);
        }
    });

    // One other station: it holds its share, the console's address one request.
    ASSERT_TRUE(WaitUntil([&] { return server->NlmPackets() > 4000; }));
    EXPECT_TRUE(connects());
    EXPECT_LE(server->RequestsInProgress(), server::FileServer::kRequestsPerStation + 1);
    // All of them: the table is full, and the console still connects.
    const std::uint64_t before = server->NlmPackets();
    flooding = kOtherStations;
    ASSERT_TRUE(WaitUntil([&] { return server->NlmPackets() > before + 8000; }));
    EXPECT_TRUE(connects());
    EXPECT_LE(server->RequestsInProgress(), server::FileServer::kRequestsInAll);
    EXPECT_GT(server->RequestsInProgress(), 2 * server::FileServer::kRequestsPerStation);
    flooding = 0;
    flood.join();
    // Every packet of the flood is in before the clock moves.
    ASSERT_TRUE(WaitUntil([&, seen = std::uint64_t{0}]() mutable {
        const std::uint64_t now = DatagramsSeen(server);
        return std::exchange(seen, now) == now && now >= sent;
    }));

    // Unfinished requests go after 5 seconds, whatever arrives or not.
    clock.AdvanceSeconds(4);
    server.WaitForATick();
    EXPECT_GT(server->RequestsInProgress(), 0u);
    clock.AdvanceSeconds(2);
    server.WaitForATick();
    EXPECT_EQ(server->RequestsInProgress(), 0u);
    EXPECT_TRUE(connects());
}

// Each entry a running server made its sockets, volumes, NLM, state or engine from is
// logged when it changed, and left as it was; the connection table is taken all the same,
// and a request in progress from a station that left it is dropped.
TEST(FileServer, AReloadLogsEachEntryThatWaitsForTheNextStart) {
    const qm::testing::TempDir temp;
    const std::string start =
        "server FS1\nlisten 127.0.0.1:0\nnetwork 00000001\nvolume SYS: /nowhere/sys\nuser ADMIN\n"
        "connection 3 ADMIN 127.0.0.1:4003" QM_TEST_KEY "\nnlm 127.0.0.1:0 socket 8374\ndead-nlm 127.0.0.1:5299\n"
        "state " + QuoteDescriptionWord(temp.MakeDir("state")) + "\nscanners 2\nlimits max-files 500\n" + qm::testing::TestSignaturesLine();
    std::string error;
    auto d = server::ParseServerDescription(start, "fs.cfg", error);
    ASSERT_TRUE(d) << error;
    RunningServer server(*d);
    server->SetDescriptionFile(temp / "fs.cfg");
    RawSocket station;
    // The reload's own lines, not those of the signatures compiled beside it.
    const auto descriptionLog = [&] {
        std::vector<std::string> lines;
        for (const auto& line : server.Log())
            if (line.rfind("description", 0) == 0) lines.push_back(line);
        return lines;
    };
    struct Case { std::string from, to, entry; };
    for (const auto& c : std::initializer_list<Case>{
             {"server FS1", "server FS2", "server"},
             {"listen 127.0.0.1:0", "listen 127.0.0.1:5240", "listen"},
             {"network 00000001", "network 00000002", "network"},
             {"volume SYS: /nowhere/sys", "volume SYS: /nowhere/other", "volume"},
             {"socket 8374", "socket 8375", "nlm"},
             {"socket 8374", "socket 8374 password other", "nlm"},
             {"socket 8374", "socket 8374 access-monitoring yes", "nlm"},
             {"socket 8374", "socket 8374 silent", "nlm"},
             {"dead-nlm 127.0.0.1:5299", "dead-nlm 127.0.0.1:5298", "dead-nlm"},
             {"state ", "state /other #", "state"},
             {"scanners 2", "scanners 3", "scanners"},
             {"limits max-files 500", "limits max-files 501", "limits"},
             {"signatures ", "signatures /other\nsignatures ", "signatures"}}) {
        // A connect's first chunk: a request in progress until its last chunk comes.
        station.SendTo(server->NlmPort(), NlmPacket(server, IpxAddress::Make(1, 0x7F000001, station.Port(), 0x4000), nlm::kConnect));
        ASSERT_FALSE(station.Receive(2000).empty());
        ASSERT_EQ(server->RequestsInProgress(), 1u);

        std::string changed = start;
        changed.replace(changed.find(c.from), c.from.size(), c.to);
        changed.replace(changed.find("127.0.0.1:4003"), 9, "127.0.0.2");
        temp.WritePrivate("fs.cfg", changed);
        const auto before = descriptionLog().size();
        server->Reload();
        ASSERT_TRUE(WaitUntil([&] { return descriptionLog().size() >= before + 2; })) << c.to;
        const auto log = descriptionLog();
        EXPECT_EQ(std::vector<std::string>(log.begin() + static_cast<std::ptrdiff_t>(before), log.end()),
                  (std::vector<std::string>{"description: the " + c.entry + " entry changed; it takes effect at the next start",
                                            "description reloaded: 1 connection, 1 user, 0 groups"}))
            << c.to;
        EXPECT_EQ(server->RequestsInProgress(), 0u) << c.to;
        temp.WritePrivate("fs.cfg", start);
        server->Reload();
        ASSERT_TRUE(WaitUntil([&] { return descriptionLog().size() >= before + 3; }));
        EXPECT_EQ(descriptionLog().back(), "description reloaded: 1 connection, 1 user, 0 groups");
    }
}

TEST(FileServer, APacketWhoseIpxSourceIsNotItsSendersOwnIsForeign) {
    RunningServer server(SampleServer());
    RawSocket from;
    // A packet is taken when the IPX source carries the sender's own IPv4 address and port and a
    // socket from 0x4000 to 0x7FFF. The network is free: 7 is not checked against anything. The
    // rows test both ends of the range and then break one condition at a time.
    struct Case { IpxAddress source; bool answered; };
    for (const auto& c : {Case{IpxAddress::Make(7, 0x7F000001, from.Port(), 0x4000), true},
                          Case{IpxAddress::Make(7, 0x7F000001, from.Port(), 0x7FFF), true},
                          Case{IpxAddress::Make(7, 0x7F000001, static_cast<std::uint16_t>(from.Port() + 1), 0x4000), false},
                          Case{IpxAddress::Make(7, 0x7F000002, from.Port(), 0x4000), false},
                          Case{IpxAddress::Make(7, 0x7F000001, from.Port(), 0x3FFF), false},
                          Case{IpxAddress::Make(7, 0x7F000001, from.Port(), 0x8374), false}}) {
        from.SendTo(server->NlmPort(), NlmPacket(server, c.source, nlm::kDeactivate));
        // A long wait where an answer must come, so a slow machine does not fail the test, and a
        // short one where silence is expected, since that time is always spent in full.
        const auto reply = from.Receive(c.answered ? 2000 : 200);
        ASSERT_EQ(!reply.empty(), c.answered) << c.source.Describe();
        if (c.answered) {
            // The answer goes back to the full IPX source, with its network and socket.
            EXPECT_EQ(IpxAddress::FromBytes(reply.data() + IpxPacket::kDestination), c.source);
        }
    }
    EXPECT_EQ(server->ForeignDatagrams(), 4u);
}

TEST(FileServer, AFloodFromForeignStationsLogsAFewLinesAndThenTheirCount) {
    server::VirtualServerClock clock({2024, 3, 7, 9, 0, 0});
    RunningServer server(SampleServer(), clock);
    RawSocket known, stranger(0x7F000002);
    const auto aimed = NlmPacket(server, IpxAddress::Make(1, 0x7F000001, 9, 0x4000), nlm::kResult);
    const auto outside = NlmPacket(server, IpxAddress::Make(1, 0x7F000002, stranger.Port(), 0x4000), nlm::kResult);
    std::uint64_t sent = 0;
    for (int i = 0; i < 10000; ++i) SendPaced(server, i % 2 ? known : stranger, i % 2 ? aimed : outside, sent);
    // The stranger's datagrams are sealed for a connection of another address.
    const auto dropped = [&] { return server->ForeignDatagrams() + server->UnsealedDatagrams(); };
    ASSERT_TRUE(WaitUntil([&] { return dropped() == 10000; })) << dropped();
    EXPECT_EQ(server->ForeignDatagrams(), 5000u);
    clock.AdvanceSeconds(1);
    server.WaitForATick();

    const auto log = server.Log();
    const auto lines = std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("dropped a ", 0) == 0; });
    EXPECT_EQ(lines, server::DropMessages::kLinesPerSecond);
    std::smatch count;
    const auto last = std::find_if(log.begin(), log.end(), [&](const std::string& l) {
        return std::regex_match(l, count, std::regex(R"((\d+) more drops in that second were not logged one by one)"));
    });
    ASSERT_NE(last, log.end());
    EXPECT_EQ(std::stoi(count[1]), 10000 - lines);
    EXPECT_LE(log.size(), 10u);
}

// Every connect is logged with the station it came from, and a flood of them gives a few
// lines and then their count.
TEST(FileServer, ConnectsAreLoggedAFewASecondAndThenCounted) {
    server::VirtualServerClock clock({2024, 3, 7, 9, 0, 0});
    RunningServer server(SampleServer(), clock);
    RawSocket station;
    const auto chunk = NlmPacket(server, IpxAddress::Make(1, 0x7F000001, station.Port(), 0x4000), nlm::kConnect);
    constexpr int kConnects = 300;
    std::uint64_t sent = 0;
    const std::uint64_t chunks = kConnects * nlm::ChunksForCode(nlm::kConnect);
    for (std::uint64_t i = 0; i < chunks; ++i) SendPaced(server, station, chunk, sent);
    ASSERT_TRUE(WaitUntil([&] { return server->NlmPackets() == chunks; })) << server->NlmPackets();
    clock.AdvanceSeconds(1);
    server.WaitForATick();

    const auto log = server.Log();
    const std::string from = "connect from 127.0.0.1:" + std::to_string(station.Port());
    EXPECT_EQ(std::count(log.begin(), log.end(), from), server::DropMessages::kLinesPerSecond);
    EXPECT_NE(std::find(log.begin(), log.end(),
                        std::to_string(kConnects - server::DropMessages::kLinesPerSecond) +
                            " more requests in that second were not logged one by one"),
              log.end());
}

// Submits, deactivations and deletions of a log that is not there, in a flood: a few
// lines a second and then their count, as for connects.
TEST(FileServer, SubmitsDeactivationsAndLogDeletionsAreLoggedAFewASecondAndThenCounted) {
    server::VirtualServerClock clock({2024, 3, 7, 9, 0, 0});
    RunningServer server(SampleServer(), clock);
    RawSocket station;
    const IpxAddress source = IpxAddress::Make(1, 0x7F000001, station.Port(), 0x4000);
    JobRecord job;
    job.SetDescription("Flood");
    job.SetServerName("FS1");
    job.SetVolume("SYS:");
    job.SetLogFile("GONE.LOG");
    job.SetFrequency(JobRecord::kDaily);
    job.SetChecksum(job.ComputeChecksum());
    std::array<std::uint8_t, 3 * IpxPacket::kPayloadSize> record{};
    std::copy(job.bytes.begin(), job.bytes.end(), record.begin());
    const auto packet = [&](std::uint8_t code, const std::uint8_t* payload) {
        auto bytes = NlmPacket(server, source, code);
        std::copy_n(payload, IpxPacket::kPayloadSize, bytes.begin() + IpxPacket::kPayload);
        return bytes;
    };
    constexpr int kRounds = 100;
    std::uint64_t sent = 0;
    for (int i = 0; i < kRounds; ++i) {
        for (int k = 0; k < 3; ++k) SendPaced(server, station, packet(nlm::kSubmit, record.data() + k * IpxPacket::kPayloadSize), sent);
        SendPaced(server, station, packet(nlm::kDeactivate, record.data()), sent);
        SendPaced(server, station, packet(nlm::kDeleteLog, record.data()), sent);
    }
    ASSERT_TRUE(WaitUntil([&] { return server->NlmPackets() == sent; })) << server->NlmPackets();
    clock.AdvanceSeconds(1);
    server.WaitForATick();

    const auto log = server.Log();
    const auto lines = std::count_if(log.begin(), log.end(), [](const std::string& l) {
        return l == "job \"Flood\" submitted" || l == "job \"Flood\" deactivated" || l.rfind("delete log: ", 0) == 0;
    });
    EXPECT_EQ(lines, server::DropMessages::kLinesPerSecond);
    EXPECT_NE(std::find(log.begin(), log.end(),
                        std::to_string(3 * kRounds - server::DropMessages::kLinesPerSecond) +
                            " more requests in that second were not logged one by one"),
              log.end());
}

// The datagram socket systemd listens on for a Type=notify service, bound in a test's
// own directory.
class NotifySocket {
public:
    // A path too long for the address is neither copied nor bound, and Bound then reports false. A
    // shorter one leaves at least one zero byte behind it, because the address was zeroed, and
    // that byte ends the path.
    explicit NotifySocket(const std::filesystem::path& path) : path_(path.string()) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path_.size() < sizeof address.sun_path) std::copy(path_.begin(), path_.end(), address.sun_path);
        bound_ = fd_ >= 0 && path_.size() < sizeof address.sun_path &&
                 ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    // Closes the descriptor only; the socket's file stays in the test's directory.
    ~NotifySocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor a second time.
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;
    bool Bound() const { return bound_; }
    const std::string& Path() const { return path_; }
    // The next message, or "" when none comes within the limit.
    std::string Receive(int limitMs) {
        pollfd ready{fd_, POLLIN, 0};
        // A timeout gives 0 and a failure -1; both come back as an empty string. A message longer
        // than the buffer would be cut off, as a datagram is read only once.
        if (::poll(&ready, 1, limitMs) != 1) return "";
        char message[512];
        const ssize_t n = ::recv(fd_, message, sizeof message, 0);
        return n > 0 ? std::string(message, static_cast<std::size_t>(n)) : "";
    }

private:
    std::string path_;
    int fd_ = -1;
    bool bound_ = false;
};

TEST(QmServer, PrintsTheReadyLineWithTheBoundPortsTellsSystemdAndEndsOnSigterm) {
    const qm::testing::TempDir temp;
    const auto dir = std::filesystem::path(temp.Path());
    NotifySocket notify(dir / "notify");
    ASSERT_TRUE(notify.Bound()) << notify.Path();
    const auto config = dir / "qm_ready.cfg";
    std::ofstream(config) << "server FS1\nlisten 127.0.0.1:0\nconnection 3 - 127.0.0.1:4003" QM_TEST_KEY "\nnlm 127.0.0.1:0 password @pw%\n"
                          << qm::testing::TestSignaturesLine();
    std::filesystem::permissions(config, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ASSERT_TRUE(std::filesystem::exists(qm::testing::BinaryBesideThisTest("qmserver")));
    qm::testing::QmServerChild server(config, dir / "qm_ready.err", {{"NOTIFY_SOCKET", notify.Path().c_str()}});
    const std::string line = server.ReadyLine();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, std::regex(R"(ready FS1 ncp=127\.0\.0\.1:(\d+) nlm=127\.0\.0\.1:(\d+))"))) << line;
    EXPECT_EQ(notify.Receive(5000), "READY=1");
    // The port is really bound: a request there is answered.
    Workstation station({{"FS1", static_cast<std::uint16_t>(std::stoi(m[1]))}});
    NetWareBuffer request{}, reply{};
    ncp::ConnectionRequest::Build(request, ncp::kGetConnectionInformation, 3);
    station.services->NetWareRequest(ncp::kFunction, request, reply);
    EXPECT_FALSE(station.services->NetWareFailed);

    EXPECT_EQ(server.Stop(SIGTERM).status, 0);
    EXPECT_EQ(server.Log().find("@PW%"), std::string::npos) << server.Log();
}

// SIGHUP under systemd: RELOADING=1 when the signal comes, READY=1 once the description is
// read again and the signatures are compiled anew.
TEST(QmServer, ASighupIsToldToSystemdAsAReloadUntilTheSignaturesAreCompiled) {
    const qm::testing::TempDir temp;
    const auto dir = std::filesystem::path(temp.Path());
    NotifySocket notify(dir / "notify");
    ASSERT_TRUE(notify.Bound()) << notify.Path();
    temp.Write("fs.cfg", "server FS1\nlisten 127.0.0.1:0\nnlm 127.0.0.1:0\n" + qm::testing::TestSignaturesLine());
    qm::testing::QmServerChild server(temp / "fs.cfg", temp / "err", {{"NOTIFY_SOCKET", notify.Path().c_str()}});
    ASSERT_NE(server.NcpPort(), 0) << temp.Read("err");
    EXPECT_EQ(notify.Receive(5000), "READY=1");
    kill(server.Pid(), SIGHUP);
    const std::string reloading = notify.Receive(5000);
    EXPECT_EQ(reloading.rfind("RELOADING=1\nMONOTONIC_USEC=", 0), 0u) << reloading;
    EXPECT_EQ(notify.Receive(10000), "READY=1");
    const std::string log = server.Log();
    EXPECT_NE(log.find("qmserver: signatures reloaded"), std::string::npos) << log;
    EXPECT_NE(log.find("qmserver: description reloaded"), std::string::npos) << log;
    EXPECT_EQ(server.Stop().status, 0);
}

// SIGHUP: the description's connection table and bindery are read again; an entry the
// running server cannot change is logged for the next start, and a description that no
// longer parses changes nothing.
TEST(QmServer, SighupTakesTheDescriptionsConnectionsAndUsers) {
    const qm::testing::TempDir temp;
    const auto describe = [&](const std::string& listen, const std::string& rest) {
        temp.WritePrivate("fs.cfg", "server FS1\nlisten " + listen + "\nnlm 127.0.0.1:0\n" + qm::testing::TestSignaturesLine() + rest);
    };
    // The workstation that asks the bindery is connection 4; the station that asks the NLM is
    // connection 3, at first of another address.
    const std::string others = "user ADMIN\nconnection 4 - 127.0.0.1:4004" QM_TEST_KEY "\nconnection 3 ADMIN 127.0.0.2:4003" QM_TEST_KEY "\n";
    describe("127.0.0.1:0", others);
    qm::testing::QmServerChild server(temp / "fs.cfg", temp / "err");
    std::smatch m;
    const std::string ready = server.ReadyLine();
    ASSERT_TRUE(std::regex_match(ready, m, std::regex(R"(ready FS1 ncp=127\.0\.0\.1:(\d+) nlm=127\.0\.0\.1:(\d+))")))
        << ready << temp.Read("err");
    const auto ncpPort = static_cast<std::uint16_t>(std::stoi(m[1]));
    const auto nlmPort = static_cast<std::uint16_t>(std::stoi(m[2]));
    Workstation workstation({{"FS1", ncpPort}}, 4);
    RawSocket station;  // 127.0.0.1, connection 3
    const auto answered = [&] {
        const auto source = IpxAddress::Make(1, 0x7F000001, station.Port(), 0x4000);
        station.SendTo(nlmPort, NlmPacket(IpxAddress::Make(1, 0x7F000001, nlmPort, 0x8374), source, nlm::kDeactivate));
        return !station.Receive(1000).empty();
    };
    // Each reload logs one line that it was done or not; the last of them.
    int reloads = 0;
    const auto reload = [&] {
        kill(server.Pid(), SIGHUP);
        ++reloads;
        std::string last;
        WaitUntil([&] {
            std::istringstream log(temp.Read("err"));
            int seen = 0;
            for (std::string line; std::getline(log, line);)
                if (line.rfind("qmserver: description reloaded", 0) == 0 || line.rfind("qmserver: description not reloaded", 0) == 0)
                    ++seen, last = line;
            return seen == reloads;
        });
        return last;
    };
    EXPECT_FALSE(answered());
    EXPECT_EQ(BinderyNames(workstation, 1, "*"), "ADMIN ");

    const std::string moved = "user ADMIN\nconnection 4 - 127.0.0.1:4004" QM_TEST_KEY "\nconnection 3 JOE 127.0.0.1:4003" QM_TEST_KEY "\n";
    describe("127.0.0.1:0", moved + "user JOE\n");
    EXPECT_EQ(reload(), "qmserver: description reloaded: 2 connections, 2 users, 0 groups");
    EXPECT_TRUE(answered());
    EXPECT_EQ(BinderyNames(workstation, 1, "*"), "ADMIN JOE ");

    describe("127.0.0.1:0", moved + "listen nowhere\n");
    const std::string brokenLine = std::to_string(4 + std::count(moved.begin(), moved.end(), '\n') + 1);
    EXPECT_EQ(reload(), "qmserver: description not reloaded, everything stays as it was: " + temp / "fs.cfg" + ":" +
                            brokenLine + ": bad endpoint \"nowhere\" (IPv4:PORT)");
    EXPECT_TRUE(answered());
    EXPECT_EQ(BinderyNames(workstation, 1, "*"), "ADMIN JOE ");

    describe("127.0.0.1:1", others);
    EXPECT_EQ(reload(), "qmserver: description reloaded: 2 connections, 1 user, 0 groups");
    EXPECT_NE(temp.Read("err").find("qmserver: description: the listen entry changed; it takes effect at the next start\n"),
              std::string::npos) << temp.Read("err");
    EXPECT_FALSE(answered());
    EXPECT_EQ(BinderyNames(workstation, 1, "*"), "ADMIN ");  // on the port it was started on

    EXPECT_EQ(server.Stop().status, 0);
    EXPECT_NE(temp.Read("err").find("qmserver: stopped\n"), std::string::npos);
}

TEST(QmServer, HelpAndVersionAndABadDescription) {
    const qm::testing::TempDir temp;
    // Both options end the program with status 0 although no description is given.
    EXPECT_EQ(qm::testing::RunProgram(temp, "qmserver", {"--help"}, {}).status, 0);
    EXPECT_EQ(qm::testing::RunProgram(temp, "qmserver", {"--version"}, {}).status, 0);
    const auto config = std::filesystem::path(temp.Path()) / "qm_bad.cfg";
    std::ofstream(config) << "server FS1\nlisten nowhere\n";
    // Status 2 stands for a description that can't be used; the tests below expect the same.
    EXPECT_EQ(qm::testing::RunProgram(temp, "qmserver", {"--config", config.string()}, {}).status, 2);
}

// A volume or state directory that is not there is refused before anything starts, with
// the line that names it; a path with a backslash and a quote in it is no such case.
TEST(QmServer, AMissingVolumeOrStateDirectoryIsRefusedWithItsLine) {
    const qm::testing::TempDir temp;
    const std::string odd = temp.MakeDir("back\\slash \"quoted\"");
    temp.MakeDir("back\\slash \"quoted\"/sys");
    temp.Write("file", "");
    temp.MakeDir("back\\slash \"quoted\"/sys/STATE");
    struct Case { std::string volume, state; int status; std::string where; };
    // A state directory a station could reach as files of a volume is refused too.
    const std::string inside = ":5: state directory \"" + odd + "/sys";
    for (const auto& c : {Case{odd + "/sys", odd, 0, ""}, Case{temp / "gone", odd, 2, ":3: volume SYS: directory"},
                          Case{odd + "/sys", temp / "gone", 2, ":5: state directory"},
                          Case{temp / "file", odd, 2, ":3: volume SYS: directory"},
                          Case{odd + "/sys", odd + "/sys", 2, inside + "\": inside volume SYS:"},
                          Case{odd + "/sys", odd + "/sys/STATE", 2, inside + "/STATE\": inside volume SYS:"}}) {
        temp.Write("fs.cfg", "server FS1\nlisten 127.0.0.1:0\nvolume SYS: " + QuoteDescriptionWord(c.volume) +
                                 "\nnlm 127.0.0.1:0\nstate " + QuoteDescriptionWord(c.state) + "\n");
        if (c.status == 0) {
            std::string error;
            std::vector<std::string> warnings;
            const auto d = server::LoadServerDescription(temp / "fs.cfg", error, warnings);
            ASSERT_TRUE(d) << error;
            EXPECT_EQ(d->volumes.at(0).hostDirectory, c.volume);
            EXPECT_EQ(d->stateDirectory, c.state);
            continue;
        }
        const auto run = qm::testing::RunProgram(temp, "qmserver", {"--config", temp / "fs.cfg"}, {});
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.err.rfind("qmserver: " + temp / "fs.cfg" + c.where, 0), 0u) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

// A description that never ends, or that is no file to read, is refused at once with its
// file and line, never read until memory runs out nor waited on.
TEST(QmServer, AnEndlessOrUnreadableDescriptionExitsWithTwoAtOnce) {
    const qm::testing::TempDir temp;
    temp.MakeDir("dir");
    // Opening a FIFO to read normally blocks until someone opens it to write, and here nobody
    // does. A loader that simply opened it would hang.
    ASSERT_EQ(mkfifo((temp / "fifo").c_str(), 0600), 0);
    temp.Write("long.cfg", "server FS1\nuser " + std::string(5000, 'J') + "\n");
    struct Case { std::string path, where; };
    for (const auto& c : {Case{"/dev/zero", "qmserver: /dev/zero:1: "}, Case{temp / "fifo", "qmserver: " + temp / "fifo:1: "},
                          Case{temp / "dir", "qmserver: " + temp / "dir:1: "},
                          Case{temp / "long.cfg", "qmserver: " + temp / "long.cfg:2: "}}) {
        const auto run = qm::testing::RunProgram(temp, "qmserver", {"--config", c.path}, {});
        // Checked on its own, so a program that hangs is told apart from one that ends with a
        // wrong status.
        EXPECT_FALSE(run.timedOut) << c.path;
        EXPECT_EQ(run.status, 2) << c.path;
        EXPECT_EQ(run.err.rfind(c.where, 0), 0u) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

}  // namespace
}  // namespace qm
