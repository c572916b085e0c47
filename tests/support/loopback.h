#pragma once
// A qmserver on loopback ports the kernel chose, on its own thread, and a console-side
// workstation wired to it: the NCP-lite shell, IPX over UDP and the NetWare services, all
// on the virtual clock.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "files/startuptrace.h"
#include "netware/netwareservices.h"
#include "platform/testing/recorders.h"
#include "platform/testing/virtualclock.h"
#include "platform/udpipx.h"
#include "platform/udpnetwareshell.h"
#include "server/fileserver.h"
#include "server/serverdescription.h"
#include "support/testsignatures.h"

namespace qm::testing {

inline server::ServerDescription SampleServer(const std::string& extraNlmWords = "") {
    std::string error;
    auto d = server::ParseServerDescription(
        "server FS1\nlisten 127.0.0.1:0\nnetwork 00000001\nuser ADMIN\nuser JOE\ngroup EVERYONE\n"
        "connection 3 ADMIN 127.0.0.1:4003\nconnection 4 - 127.0.0.1:4004\n"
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

// The console's side: one workstation attached to the given servers (name, NCP port).
struct Workstation {
    explicit Workstation(std::vector<std::pair<std::string, std::uint16_t>> servers) {
        std::uint32_t network = 1;
        for (auto& [name, port] : servers) {
            WorkstationDescription::Server s;
            s.name = name;
            s.host = "127.0.0.1";
            s.port = port;
            s.connection = 3;
            s.network = network++;
            description.servers.push_back(s);
        }
        shell = std::make_unique<UdpNetWareShell>(clock, description);
        ipx = std::make_unique<UdpIpx>(clock, description.ipxAddress, 1);
        services = std::make_unique<NetWareServices>(*shell, *ipx, trace);
    }
    VirtualClock clock;
    RecordingConsoleOutput out;
    StartupTrace trace{out};
    WorkstationDescription description;
    std::unique_ptr<UdpNetWareShell> shell;
    std::unique_ptr<UdpIpx> ipx;
    std::unique_ptr<NetWareServices> services;
};

// A UDP socket on loopback that a test answers from by hand; it sends from 127.0.0.1 or
// from another loopback address given (127.0.0.2 is another station).
class RawSocket {
public:
    explicit RawSocket(std::uint32_t ipv4 = 0x7F000001) {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = Address(0);
        a.sin_addr.s_addr = htonl(ipv4);
        socklen_t length = sizeof a;
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
        port_ = ntohs(a.sin_port);
    }
    ~RawSocket() { close(fd_); }
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;
    std::uint16_t Port() const { return port_; }
    void SendTo(std::uint16_t port, const std::vector<std::uint8_t>& bytes) {
        sockaddr_in to = Address(port);
        sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    // One datagram within the time, with its sender's port; empty on time-out.
    std::vector<std::uint8_t> Receive(int ms, std::uint16_t* fromPort = nullptr) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return {};
        std::vector<std::uint8_t> bytes(2048);
        sockaddr_in from{};
        socklen_t length = sizeof from;
        ssize_t n = recvfrom(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
        bytes.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
        if (fromPort) *fromPort = ntohs(from.sin_port);
        return bytes;
    }
    static sockaddr_in Address(std::uint16_t port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(0x7F000001);
        a.sin_port = htons(port);
        return a;
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// An NLM played by the test: every packet it receives is kept and handed to `answer`,
// which sends what it likes from this socket or another.
class ScriptedNlm {
public:
    using Answer = std::function<void(const std::vector<std::uint8_t>& packet, std::uint16_t fromPort, RawSocket& own)>;
    explicit ScriptedNlm(Answer answer) : answer_(std::move(answer)) {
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
