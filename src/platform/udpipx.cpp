/*
 * Carries IPX packets as UDP datagrams and completes event control blocks when the caller waits,
 * not in the background. ListenForPacket queues a block on its socket, SendPacket completes the
 * header and sends at once, and Wait polls the sockets and lets Receive move arrived datagrams
 * into the queued blocks. SendPacket also records the destination, and Receive takes datagrams
 * from that address alone, so a socket gets nothing before its first send. Queued blocks are the
 * caller's: only pointers are held, so a block must live until it completes or CloseSocket cancels
 * it.
 */
#include "platform/udpipx.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "host/udpsocket.h"
#include "wire/ipx.h"

namespace qm {
namespace {

constexpr std::uint8_t kCompletionCancelled = 0xFC;
constexpr std::uint8_t kCompletionFailed = 0xFF;
constexpr std::uint8_t kInUseListening = 0xFE;

}  // namespace

UdpIpx::UdpIpx(Clock& clock, std::string stationAddress, std::uint32_t network)
    : clock_(clock), stationAddress_(std::move(stationAddress)), network_(network) {
    // A bad address is not reported here: Present then returns false and OpenSocket refuses.
    stationValid_ = ParseIpv4(stationAddress_, station_);
}

// The sockets close with their map.
UdpIpx::~UdpIpx() = default;

bool UdpIpx::Present() { return stationValid_; }

bool UdpIpx::OpenSocket(std::uint16_t& number) {
    // The numbers 0x4000 to 0x7FFF are 0x4000 in all; with every one taken, the search below would
    // never end.
    if (!stationValid_ || sockets_.size() >= 0x4000) return false;
    host::UdpSocket bound = host::OpenUdpSocket(station_, 0);
    // Leaving before a number is picked means a failed bind uses none up.
    if (!bound.Ok()) return false;
    while (sockets_.count(nextSocket_)) nextSocket_ = nextSocket_ == 0x7FFF ? 0x4000 : nextSocket_ + 1;
    number = nextSocket_;
    // Stepping past the number keeps a closed one from being handed out again until the range has
    // gone round.
    nextSocket_ = nextSocket_ == 0x7FFF ? 0x4000 : nextSocket_ + 1;
    Socket s;
    s.fd = std::move(bound.fd);
    s.own = IpxAddress::Make(network_, station_, bound.port, number);
    sockets_.emplace(number, std::move(s));
    return true;
}

void UdpIpx::CloseSocket(std::uint16_t number) {
    auto it = sockets_.find(number);
    if (it == sockets_.end()) return;
    // The map entry holds the only list of these blocks, so they are released first; otherwise
    // they would stay marked as listening for good.
    for (EventControlBlock* ecb : it->second.listens) {
        ecb->completionCode = kCompletionCancelled;
        ecb->inUse = 0;
    }
    sockets_.erase(it);
}

void UdpIpx::GetLocalTarget(std::span<const std::uint8_t, 12> destination, std::array<std::uint8_t, 6>& immediate) {
    // Every station is on the same simulated segment: the node is its own immediate address.
    std::copy_n(destination.begin() + IpxAddress::kNode, 6, immediate.begin());
}

// Sending is finished on return: inUse is 0 on every path and completionCode holds the result. The
// caller must have filled in the packet's destination and the immediate address.
void UdpIpx::SendPacket(EventControlBlock& ecb) {
    ecb.inUse = 0;
    auto it = sockets_.find(ecb.socket);
    if (it == sockets_.end() || ecb.fragment.size() < IpxPacket::kHeaderSize) {
        ecb.completionCode = kCompletionFailed;
        return;
    }
    Socket& socket = it->second;
    std::uint8_t* packet = ecb.fragment.data();
    WriteBigEndian16(packet + IpxPacket::kChecksum, 0xFFFF);
    WriteBigEndian16(packet + IpxPacket::kLength, static_cast<std::uint16_t>(ecb.fragment.size()));
    packet[IpxPacket::kTransportControl] = 0;
    packet[IpxPacket::kPacketType] = IpxPacket::kPacketTypeValue;
    // The receiver sees this socket's own address as the source, whatever the caller had put
    // there.
    std::memcpy(packet + IpxPacket::kSource, socket.own.bytes.data(), IpxAddress::kSize);
    IpxAddress destination = IpxAddress::FromBytes(packet + IpxPacket::kDestination);
    // What came while no listen was posted has no block to land in: the driver loses it.
    // Kept, a reply sent twice would answer the next request.
    if (socket.listens.empty()) DiscardQueued(socket);
    // A broadcast is recorded too, so datagrams from the station addressed before it are no longer
    // accepted.
    socket.lastDestination = destination;
    ecb.completionCode = 0;
    // Nothing answers a broadcast on this segment: it is not transmitted at all.
    if (destination.IsBroadcastNode()) return;
    sockaddr_in to = host::UdpEndpoint(ReadBigEndian32(ecb.immediateAddress.data()), ReadBigEndian16(ecb.immediateAddress.data() + 4));
    if (sendto(socket.fd.Get(), packet, ecb.fragment.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
        ecb.completionCode = kCompletionFailed;
}

void UdpIpx::ListenForPacket(EventControlBlock& ecb) {
    auto it = sockets_.find(ecb.socket);
    if (it == sockets_.end()) {
        ecb.inUse = 0;
        ecb.completionCode = kCompletionFailed;
        return;
    }
    ecb.inUse = kInUseListening;
    ecb.completionCode = 0;
    it->second.listens.push_back(&ecb);
}

// The loop ends when recv reports an error, so the descriptor must be non-blocking. One byte of
// room is enough, because recv drops the rest of a datagram.
void UdpIpx::DiscardQueued(Socket& socket) {
    std::array<std::uint8_t, 1> ignored;
    while (recv(socket.fd.Get(), ignored.data(), ignored.size(), 0) >= 0) ++dropped_;
}

void UdpIpx::Receive(std::uint16_t number, Socket& socket) {
    // recvfrom cuts a longer datagram to 2048 bytes. If its IPX length says 2100, the length test
    // below then drops it.
    std::array<std::uint8_t, 2048> datagram;
    // When the listens run out, further datagrams stay in the kernel's queue for a later listen,
    // or for SendPacket to discard.
    while (!socket.listens.empty()) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        ssize_t n = recvfrom(socket.fd.Get(), datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0) return;
        const auto size = static_cast<std::size_t>(n);
        // A datagram shorter than its IPX length was cut on the way.
        bool keep = size >= IpxPacket::kHeaderSize &&
                    size >= ReadBigEndian16(datagram.data() + IpxPacket::kLength) &&
                    ReadBigEndian16(datagram.data() + IpxPacket::kDestination + IpxAddress::kSocket) == number;
        if (keep) {
            // A reply counts only from the address the request went to, by UDP and by IPX.
            IpxAddress source = IpxAddress::FromBytes(datagram.data() + IpxPacket::kSource);
            keep = socket.lastDestination && source == *socket.lastDestination &&
                   ntohl(from.sin_addr.s_addr) == source.NodeIpv4() && ntohs(from.sin_port) == source.NodePort();
        }
        if (!keep) {
            ++dropped_;
            continue;
        }
        EventControlBlock* ecb = socket.listens.front();
        socket.listens.pop_front();
        // Clears what an earlier packet left: 40 bytes received into a 100-byte fragment leave
        // bytes 40 to 99 zero. A datagram longer than the fragment is cut and still completes with
        // 0.
        std::fill(ecb->fragment.begin(), ecb->fragment.end(), std::uint8_t{0});
        std::copy_n(datagram.begin(), std::min(size, ecb->fragment.size()), ecb->fragment.begin());
        ecb->completionCode = 0;
        ecb->inUse = 0;
    }
}

void UdpIpx::Wait(std::uint32_t ms) {
    std::vector<pollfd> fds;
    std::vector<std::uint16_t> numbers;
    for (auto& [number, socket] : sockets_) {
        // A socket without a listen is left out, since a datagram nobody can take would end the
        // poll at once. With no listens at all, the poll is a plain sleep.
        if (socket.listens.empty()) continue;
        fds.push_back({socket.fd.Get(), POLLIN, 0});
        numbers.push_back(number);
    }
    const auto start = std::chrono::steady_clock::now();
    // The cap keeps the int from going negative, which poll takes as waiting without limit. The
    // result is not needed: after a time-out the revents are 0.
    poll(fds.data(), fds.size(), static_cast<int>(std::min<std::uint32_t>(ms, 1u << 30)));
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    clock_.RealTimeWaited(std::min<std::uint64_t>(static_cast<std::uint64_t>(waited), ms));
    for (std::size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        auto it = sockets_.find(numbers[i]);
        if (it != sockets_.end()) Receive(numbers[i], it->second);
    }
}

std::optional<IpxAddress> UdpIpx::SocketAddress(std::uint16_t number) const {
    auto it = sockets_.find(number);
    if (it == sockets_.end()) return std::nullopt;
    return it->second.own;
}

}  // namespace qm
