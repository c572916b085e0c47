// The console's NLM link against an NLM played by the test on a UDP socket of its own,
// which the bindery of a loopback qmserver names: replies sent twice, cut short, with a
// wrong signature, from a foreign address, and a flood of stray packets. The connect takes
// exactly the NLM's replies, in chunk order, and never waits beyond 50 ticks a chunk.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "nlmlink/nlmlink.h"
#include "support/loopback.h"
#include "support/testkeys.h"
#include "wire/ipx.h"
#include "wire/nlmpayloads.h"

namespace qm {
namespace {

using testing::RawSocket;
using testing::RunningServer;
using testing::Workstation;

// ServerNaming writes the same digits as text in its description, so the two must change together.
// Here the number becomes the socket in the source address of each played reply.
constexpr std::uint16_t kNlmSocket = 0x8374;

// A UDP socket that answers each request with what the test's script returns, all of an
// answer in one system call; it opens what comes and seals what it sends as the server of
// the console's connection 3.
class PlayedNlm {
public:
    using Script = std::function<std::vector<std::vector<std::uint8_t>>(const IpxPacket& reply)>;
    // Called with the console's port and the good reply before each answer goes out.
    using Watch = std::function<void(std::uint16_t consolePort, const IpxPacket& reply)>;
    // The thread starts last because Serve uses the descriptor and the port as soon as it runs.
    // Binding to port 0 lets the system pick a free port, which Port() then hands to ServerNaming.
    explicit PlayedNlm(Script script, Watch beforeAnswer = {})
        : script_(std::move(script)), beforeAnswer_(std::move(beforeAnswer)) {
        host::UdpSocket bound = host::OpenUdpSocket(0x7F000001, 0, host::Blocking::kYes);
        if (!bound.Ok()) throw std::runtime_error("no UDP socket on loopback");
        fd_ = std::move(bound.fd);
        port_ = bound.port;
        thread_ = std::thread([this] { Serve(); });
    }
    // Serve looks at the flag at least every 20 ms while idle. The join has to come before the
    // members go, since the thread reads the socket and runs the script and the watch.
    ~PlayedNlm() {
        stop_ = true;
        thread_.join();
    }
    PlayedNlm(const PlayedNlm&) = delete;
    PlayedNlm& operator=(const PlayedNlm&) = delete;
    IpxAddress Address() const { return IpxAddress::Make(1, 0x7F000001, port_, kNlmSocket); }
    std::uint16_t Port() const { return port_; }
    int Requests() const { return requests_; }
    // True once every request that came has had all of its answer sent.
    bool Answered() const { return answered_ == requests_; }
    // The console's socket, once its first request came.
    std::uint16_t ConsolePort() const { return consolePort_; }
    // Gives each request its own letter: request 0 is 'A', request 3 is 'D'. Serve fills payloads
    // with it and ChunksInOrder expects it, so a repeated or swapped chunk shows up as a wrong
    // letter. The tests' foreign packets carry 'F', which a connect of four requests never
    // reaches.
    static std::uint8_t ChunkByte(int request) { return static_cast<std::uint8_t>('A' + request); }

private:
    void Serve() {
        std::array<std::uint8_t, 2048> datagram{};
        while (!stop_) {
            pollfd p{fd_.Get(), POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t n = recvfrom(fd_.Get(), datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
            std::vector<std::uint8_t> plain;
            if (n < 0 || seal_.Open(testing::TestKey(), 0, 3, host::SealDirection::kToServer,
                                    std::span<const std::uint8_t>(datagram.data(), static_cast<std::size_t>(n)), plain) !=
                             host::SealRefusal::kNone ||
                plain.size() != IpxPacket::kSize)
                continue;
            IpxPacket request;
            std::copy_n(plain.begin(), IpxPacket::kSize, request.bytes.begin());
            consolePort_ = ntohs(from.sin_port);
            IpxPacket reply;
            reply.FillHeaderForSending(IpxPacket::kSize);
            reply.SetDestination(IpxAddress::FromBytes(request.bytes.data() + IpxPacket::kSource));
            reply.SetSource(Address());
            reply.SetSignature();
            reply.SetCode(request.bytes[IpxPacket::kCode]);
            std::fill(reply.Payload().begin(), reply.Payload().end(), ChunkByte(requests_++));
            if (beforeAnswer_) beforeAnswer_(consolePort_, reply);
            SendAll(from, script_(reply));
            ++answered_;
        }
    }
    void SendAll(sockaddr_in to, std::vector<std::vector<std::uint8_t>> datagrams) {
        if (datagrams.empty()) return;
        for (auto& d : datagrams) d = seal_.Seal(testing::TestKey(), 3, host::SealDirection::kToStation, d);
        std::vector<iovec> parts(datagrams.size());
        std::vector<mmsghdr> messages(datagrams.size());
        for (std::size_t i = 0; i < datagrams.size(); ++i) {
            parts[i] = {datagrams[i].data(), datagrams[i].size()};
            messages[i] = {};
            messages[i].msg_hdr.msg_name = &to;
            messages[i].msg_hdr.msg_namelen = sizeof to;
            messages[i].msg_hdr.msg_iov = &parts[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        sendmmsg(fd_.Get(), messages.data(), static_cast<unsigned>(messages.size()), 0);
    }

    Script script_;
    Watch beforeAnswer_;
    host::DatagramSeal seal_;
    host::UniqueFd fd_;
    std::uint16_t port_ = 0;
    // The flag and the counters are shared between the serving thread and the test's threads,
    // hence atomic. The descriptor and the port are set before the thread starts and don't change
    // afterwards.
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::atomic<int> answered_{0};
    std::atomic<std::uint16_t> consolePort_{0};
    std::thread thread_;
};

// The station's driver, holding each send until the NLM has sent all of its last answer:
// what the NLM sends for one request is on the wire before the next request, however
// busy the machine is.
class PacedIpx final : public Ipx {
public:
    // Keeps references only, so the inner driver and the NLM must outlive it. Everything but
    // SendPacket goes straight through.
    PacedIpx(Ipx& inner, const PlayedNlm& nlm) : inner_(inner), nlm_(nlm) {}
    bool Present() override { return inner_.Present(); }
    bool OpenSocket(std::uint16_t& socket) override { return inner_.OpenSocket(socket); }
    void CloseSocket(std::uint16_t socket) override { inner_.CloseSocket(socket); }
    void GetLocalTarget(std::span<const std::uint8_t, 12> destination, std::array<std::uint8_t, 6>& immediate) override {
        inner_.GetLocalTarget(destination, immediate);
    }
    // Before the first request both counts are 0, so only the single millisecond below is spent.
    // Later sends poll up to 2000 times, about two seconds or somewhat more, and then go out
    // anyway, so a stuck NLM fails the test instead of hanging it. With "each reply twice" this
    // puts the second copy ahead of the next request.
    void SendPacket(EventControlBlock& ecb) override {
        for (int i = 0; i < 2000 && !nlm_.Answered(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // And the datagrams sent have reached the socket's queue.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        inner_.SendPacket(ecb);
    }
    void ListenForPacket(EventControlBlock& ecb) override { inner_.ListenForPacket(ecb); }
    void Wait(std::uint32_t ms) override { inner_.Wait(ms); }

private:
    Ipx& inner_;
    const PlayedNlm& nlm_;
};

// Copies the first size bytes, which is how the tests cut packets short; size must not exceed the
// packet's own array.
std::vector<std::uint8_t> Bytes(const IpxPacket& p, std::size_t size = IpxPacket::kSize) {
    return {p.bytes.begin(), p.bytes.begin() + static_cast<std::ptrdiff_t>(size)};
}

// A file server whose bindery's only NLM object is the played NLM.
server::ServerDescription ServerNaming(const PlayedNlm& nlm) {
    std::string error;
    auto d = server::ParseServerDescription(
        "server FS1\nlisten 127.0.0.1:0\nnetwork 00000001\nuser ADMIN\n"
        "connection 3 ADMIN 127.0.0.1:4003" QM_TEST_KEY "\n"
        "dead-nlm 127.0.0.1:" + std::to_string(nlm.Port()) + " socket 8374\n",
        "test", error);
    if (!d) throw std::runtime_error(error);
    return *d;
}

// One console wired to reach the NLM through the paced driver. The server and the NLM must both
// exist before it and outlive it.
struct Connect {
    Connect(RunningServer& server, const PlayedNlm& nlm)
        : station({{"FS1", server->NcpPort()}}), paced(*station.ipx, nlm), link(paced, *station.services, station.clock) {}
    // Measures the connect twice: in ticks of the station's clock, which the 50-tick limit is
    // about, and in real milliseconds, which also include the pacing sleeps.
    bool Run() {
        const std::uint32_t before = station.clock.Ticks();
        const auto begun = std::chrono::steady_clock::now();
        const bool ok = link.NlmQuery(nlm::kConnect, nlm::kConnectLength, buffer);
        ticks = station.clock.Ticks() - before;
        realMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun).count();
        return ok;
    }
    // True when chunk k of the buffer holds the NLM's reply to request k, for all four.
    bool ChunksInOrder() const {
        for (std::size_t k = 0; k < 4; ++k)
            for (std::size_t i = 0; i < nlm::kChunkSize; ++i)
                if (buffer[k * nlm::kChunkSize + i] != PlayedNlm::ChunkByte(static_cast<int>(k))) return false;
        return true;
    }
    // The order matters: paced refers to the station's driver, and link refers to paced and to the
    // station, so they are built in this order and destroyed in reverse.
    Workstation station;
    PacedIpx paced;
    NlmLink link;
    std::array<std::uint8_t, nlm::kConnectBufferSize> buffer{};
    std::uint32_t ticks = 0;
    long long realMs = 0;
};

using Datagrams = std::vector<std::vector<std::uint8_t>>;

TEST(ConsoleAgainstAPlayedNlm, TakesOnlyWholeSignedRepliesFromTheNlmInChunkOrder) {
    RawSocket foreign(0x7F000001, testing::ServerSeal());
    struct Case {
        const char* name;
        std::function<Datagrams(const IpxPacket& reply)> answer;
        bool connects;
        bool foreignFirst = false;
    };
    const auto cut = [](IpxPacket p, std::size_t size) { return Bytes(p, size); };
    const auto garbled = [](IpxPacket p) {
        p.bytes[IpxPacket::kSignature + 1] = 'X';
        return p;
    };
    // A short packet that says it is short: still not a whole reply.
    const auto shortAndSaysSo = [](IpxPacket p) {
        WriteBigEndian16(p.bytes.data() + IpxPacket::kLength, 300);
        return Bytes(p, 300);
    };
    const std::vector<Case> cases = {
        {"each reply twice", [](const IpxPacket& r) { return Datagrams{Bytes(r), Bytes(r)}; }, true},
        {"shorter than a header, then the reply", [&](const IpxPacket& r) { return Datagrams{cut(r, 20), Bytes(r)}; }, true},
        {"only shorter than a header", [&](const IpxPacket& r) { return Datagrams{cut(r, 29)}; }, false},
        {"signed but cut at 300, then the reply", [&](const IpxPacket& r) { return Datagrams{cut(r, 300), Bytes(r)}; }, true},
        {"only signed but cut at 575", [&](const IpxPacket& r) { return Datagrams{cut(r, 575)}; }, false},
        {"only short with its length saying so", [&](const IpxPacket& r) { return Datagrams{shortAndSaysSo(r)}; }, false},
        {"a wrong signature, then the reply", [&](const IpxPacket& r) { return Datagrams{Bytes(garbled(r)), Bytes(r)}; }, true},
        {"only a wrong signature", [&](const IpxPacket& r) { return Datagrams{Bytes(garbled(r))}; }, false},
        {"a well-formed reply from a foreign socket first, then the reply",
         [](const IpxPacket& r) { return Datagrams{Bytes(r)}; }, true, true},
        {"only a well-formed reply from a foreign socket", [](const IpxPacket&) { return Datagrams{}; }, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlayedNlm nlm(c.answer, [&](std::uint16_t consolePort, const IpxPacket& reply) {
            if (!c.foreignFirst) return;
            IpxPacket fake = reply;
            std::fill(fake.Payload().begin(), fake.Payload().end(), std::uint8_t{'F'});
            foreign.SendTo(consolePort, Bytes(fake));
        });
        RunningServer server(ServerNaming(nlm));
        Connect console(server, nlm);
        EXPECT_EQ(console.Run(), c.connects);
        EXPECT_LE(console.ticks, 4u * 51u);
        EXPECT_LT(console.realMs, 4 * 51 * 55 + 2000);
        if (c.connects) {
            EXPECT_TRUE(console.ChunksInOrder());
            EXPECT_EQ(nlm.Requests(), 4);
        } else {
            // The first chunk went unanswered: nothing more was asked.
            EXPECT_EQ(nlm.Requests(), 1);
            EXPECT_LE(console.ticks, 51u);
        }
    }
}

TEST(ConsoleAgainstAPlayedNlm, AFloodOfStrayPacketsNeitherBreaksNorStretchesAConnect) {
    constexpr int kFloodPackets = 6000;
    for (const bool answering : {true, false}) {
        SCOPED_TRACE(answering ? "the NLM answers" : "the NLM is silent");
        std::mutex mutex;
        std::optional<IpxPacket> firstReply;
        std::uint16_t consolePort = 0;
        std::atomic<bool> seen{false};
        PlayedNlm nlm(
            [&](const IpxPacket& r) {
                // Late enough for the flood to fill the console's queue ahead of the reply.
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
                return answering ? Datagrams{Bytes(r)} : Datagrams{};
            },
            [&](std::uint16_t port, const IpxPacket& reply) {
                std::lock_guard<std::mutex> lock(mutex);
                if (firstReply) return;
                firstReply = reply;
                consolePort = port;
                seen = true;
            });
        RunningServer server(ServerNaming(nlm));
        Connect console(server, nlm);
        std::atomic<bool> done{false};
        int sent = 0;
        std::thread flooder([&] {
            while (!seen && !done) std::this_thread::sleep_for(std::chrono::microseconds(100));
            if (!seen) return;
            IpxPacket fake;
            std::uint16_t port = 0;
            {
                std::lock_guard<std::mutex> lock(mutex);
                fake = *firstReply;
                port = consolePort;
            }
            std::fill(fake.Payload().begin(), fake.Payload().end(), std::uint8_t{'F'});
            IpxPacket unsigned_ = fake;
            unsigned_.bytes[IpxPacket::kSignature] = 0;
            RawSocket stranger(0x7F000001, testing::ServerSeal());
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
            for (; sent < kFloodPackets && !done && std::chrono::steady_clock::now() < until; ++sent) {
                switch (sent % 4) {
                    case 0: stranger.SendTo(port, Bytes(fake)); break;  // well-formed, foreign
                    case 1: stranger.SendTo(port, std::vector<std::uint8_t>(static_cast<std::size_t>(sent % 40), 0xFF)); break;
                    case 2: stranger.SendTo(port, Bytes(unsigned_)); break;
                    default: stranger.SendTo(port, Bytes(fake, 100 + static_cast<std::size_t>(sent % 400))); break;
                }
            }
        });
        const bool ok = console.Run();
        done = true;
        flooder.join();
        EXPECT_GT(sent, 0);
        EXPECT_EQ(ok, answering);
        EXPECT_LE(console.ticks, answering ? 4u * 51u : 51u);
        EXPECT_LT(console.realMs, 4 * 51 * 55 + 2000);
        if (answering) {
            EXPECT_TRUE(console.ChunksInOrder());
        }
    }
}

}  // namespace
}  // namespace qm
