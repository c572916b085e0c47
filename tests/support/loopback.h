#pragma once
// A qmserver on loopback ports the kernel chose, on its own thread, and a console-side
// workstation wired to it: the NCP-lite shell, IPX over UDP and the NetWare services, all
// on the virtual clock.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "files/startuptrace.h"
#include "host/udpsocket.h"
#include "netware/netwareservices.h"
#include "platform/testing/recorders.h"
#include "platform/testing/virtualclock.h"
#include "platform/udpipx.h"
#include "platform/udpnetwareshell.h"
#include "server/protocol/fileserver.h"
#include "server/base/serverdescription.h"
#include "support/testkeys.h"
#include "support/testsignatures.h"

namespace qm::testing {

inline server::ServerDescription SampleServer(const std::string& extraNlmWords = "") {
    std::string error;
    auto d = server::ParseServerDescription(
        "server FS1\nlisten 127.0.0.1:0\nnetwork 00000001\nuser ADMIN\nuser JOE\ngroup EVERYONE\n"
        "connection 3 ADMIN 127.0.0.1:4003" + TestKeyWords() + "\nconnection 4 - 127.0.0.1:4004" + TestKeyWords() + "\n"
        "nlm 127.0.0.1:0 socket 8374 password secret access-monitoring yes " + extraNlmWords + "\n" +
            TestSignaturesLine(),
        "test", error);
    if (!d) throw std::runtime_error(error);
    return *d;
}

class RunningServer {
public:
    explicit RunningServer(server::ServerDescription description)
        : server_(std::make_unique<server::FileServer>(WithSignatures(std::move(description)), Logger())) {
        Begin();
    }
    // On a test's clock (a virtual one that the test moves, then calls Wake).
    RunningServer(server::ServerDescription description, const server::ServerClock& clock)
        : server_(std::make_unique<server::FileServer>(WithSignatures(std::move(description)), Logger(), clock)) {
        Begin();
    }
    ~RunningServer() { Stop(); }
    void Stop() {
        if (!thread_.joinable()) return;
        // A compile of the test's engine goes on by itself after the server's end (the real
        // qmserver ends without its exit handlers); a test waits for it, so the program's
        // exit never meets it.
        server_->Engine().WaitForReloads();
        server_->Stop();
        thread_.join();
    }
    // Lets the server's loop run one whole pass of its timed work on the clock as it is now.
    void WaitForATick() {
        const std::uint64_t begun = server_->TicksBegun();
        server_->Wake();
        while (server_->TicksEnded() <= begun) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    server::FileServer& operator*() { return *server_; }
    server::FileServer* operator->() { return server_.get(); }
    std::vector<std::string> Log() {
        std::lock_guard<std::mutex> lock(logMutex_);
        return log_;
    }

private:
    // A description without a signatures line gets the test signature: a test server never
    // loads the machine's databases.
    static server::ServerDescription WithSignatures(server::ServerDescription description) {
        if (description.signatures.empty()) description.signatures.push_back(TestSignatures());
        return description;
    }
    server::FileServer::Log Logger() {
        return [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(logMutex_);
            log_.push_back(line);
        };
    }
    void Begin() {
        std::string error;
        if (!server_->Start(error)) throw std::runtime_error(error);
        thread_ = std::thread([this] { server_->Run(); });
    }

    std::mutex logMutex_;
    std::vector<std::string> log_;
    std::unique_ptr<server::FileServer> server_;
    std::thread thread_;
};

// The console's side: one workstation attached to the given servers (name, NCP port) as
// its connection there (3 unless told), sealing with the test key.
struct Workstation {
    explicit Workstation(std::vector<std::pair<std::string, std::uint16_t>> servers, std::uint8_t connection = 3) {
        std::uint32_t network = 1;
        for (auto& [name, port] : servers) {
            WorkstationDescription::Server s;
            s.name = name;
            s.host = "127.0.0.1";
            s.port = port;
            s.connection = connection;
            s.network = network++;
            s.key = TestKey();
            description.servers.push_back(s);
        }
        shell = std::make_unique<UdpNetWareShell>(clock, description, seal);
        ipx = std::make_unique<UdpIpx>(clock, description, seal);
        services = std::make_unique<NetWareServices>(*shell, *ipx, trace);
    }
    VirtualClock clock;
    host::DatagramSeal seal;
    RecordingConsoleOutput out;
    StartupTrace trace{out};
    WorkstationDescription description;
    std::unique_ptr<UdpNetWareShell> shell;
    std::unique_ptr<UdpIpx> ipx;
    std::unique_ptr<NetWareServices> services;
};

// How a test's hand-played socket seals: as the station of a connection (to a server), or
// as a server answering that station; nothing: plain datagrams, as they are.
struct TestSeal {
    host::SealKey key = TestKey();
    std::uint8_t connection = 3;
    host::SealDirection sends = host::SealDirection::kToServer;
};
inline std::optional<TestSeal> StationSeal(std::uint8_t connection = 3) { return TestSeal{TestKey(), connection, host::SealDirection::kToServer}; }
inline std::optional<TestSeal> ServerSeal(std::uint8_t connection = 3) { return TestSeal{TestKey(), connection, host::SealDirection::kToStation}; }
inline constexpr std::nullopt_t kPlain = std::nullopt;

// A UDP socket on loopback that a test answers from by hand; it sends from 127.0.0.1 or
// from another loopback address given (127.0.0.2 is another station). What it sends and
// receives is sealed as `seal` says (connection 3's station with the test key unless told
// otherwise), so a test deals in plain datagrams; SendRawTo and ReceiveRaw see the wire.
class RawSocket {
public:
    explicit RawSocket(std::uint32_t ipv4 = 0x7F000001, std::optional<TestSeal> seal = StationSeal()) : seal_(seal) {
        host::UdpSocket bound = host::OpenUdpSocket(ipv4, 0, host::Blocking::kYes);
        if (!bound.Ok()) throw std::runtime_error("no UDP socket on loopback");
        fd_ = std::move(bound.fd);
        port_ = bound.port;
    }
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;
    std::uint16_t Port() const { return port_; }
    void SendTo(std::uint16_t port, const std::vector<std::uint8_t>& bytes) {
        SendRawTo(port, seal_ ? sealing_.Seal(seal_->key, seal_->connection, seal_->sends, bytes) : bytes);
    }
    void SendRawTo(std::uint16_t port, const std::vector<std::uint8_t>& bytes) {
        sockaddr_in to = Address(port);
        sendto(fd_.Get(), bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    // One datagram within the time, with its sender's port, opened; empty on time-out (or
    // when what came does not open).
    std::vector<std::uint8_t> Receive(int ms, std::uint16_t* fromPort = nullptr) {
        std::vector<std::uint8_t> bytes = ReceiveRaw(ms, fromPort);
        if (!seal_ || bytes.empty()) return bytes;
        const auto receives = seal_->sends == host::SealDirection::kToServer ? host::SealDirection::kToStation
                                                                            : host::SealDirection::kToServer;
        std::vector<std::uint8_t> plain;
        if (sealing_.Open(seal_->key, 0, seal_->connection, receives, bytes, plain) != host::SealRefusal::kNone) return {};
        return plain;
    }
    // One datagram within the time as it came; empty on time-out.
    std::vector<std::uint8_t> ReceiveRaw(int ms, std::uint16_t* fromPort = nullptr) {
        pollfd p{fd_.Get(), POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return {};
        std::vector<std::uint8_t> bytes(2048);
        sockaddr_in from{};
        socklen_t length = sizeof from;
        ssize_t n = recvfrom(fd_.Get(), bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
        bytes.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
        if (fromPort) *fromPort = ntohs(from.sin_port);
        return bytes;
    }
    static sockaddr_in Address(std::uint16_t port) { return host::UdpEndpoint(0x7F000001, port); }

private:
    host::UniqueFd fd_;
    std::uint16_t port_ = 0;
    std::optional<TestSeal> seal_;
    host::DatagramSeal sealing_;
};

// The reply a well-behaved NLM gives to a request: back to the sender, from the address it
// was sent to, with the NLM's signature and the request's code, the payload zero.
inline IpxPacket NlmReplyTo(const std::vector<std::uint8_t>& request) {
    IpxPacket in;
    std::copy_n(request.begin(), std::min(request.size(), IpxPacket::kSize), in.bytes.begin());
    IpxPacket out;
    out.FillHeaderForSending(IpxPacket::kSize);
    out.SetDestination(in.Source());
    out.SetSource(in.Destination());
    out.SetSignature();
    out.SetCode(in.Code());
    return out;
}

// An NLM played by the test: every packet it receives is opened, kept and handed to
// `answer`, which sends what it likes from this socket (sealed as the server of connection 3)
// or another.
class ScriptedNlm {
public:
    using Answer = std::function<void(const std::vector<std::uint8_t>& packet, std::uint16_t fromPort, RawSocket& own)>;
    explicit ScriptedNlm(Answer answer) : socket_(0x7F000001, ServerSeal()), answer_(std::move(answer)) {
        thread_ = std::thread([this] {
            while (!stop_) {
                std::uint16_t from = 0;
                auto packet = socket_.Receive(20, &from);
                if (packet.empty()) continue;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    packets_.push_back(packet);
                }
                answer_(packet, from, socket_);
            }
        });
    }
    ~ScriptedNlm() {
        stop_ = true;
        thread_.join();
    }
    std::uint16_t Port() const { return socket_.Port(); }
    std::vector<std::vector<std::uint8_t>> Packets() {
        std::lock_guard<std::mutex> lock(mutex_);
        return packets_;
    }

private:
    RawSocket socket_;
    Answer answer_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::vector<std::uint8_t>> packets_;
    std::thread thread_;
};

}  // namespace qm::testing
