/*
 * Carries IPX packets in UDP datagrams, one UDP socket for each open IPX socket. A send fills in
 * the IPX header, remembers the destination and transmits the packet, sealed when that network's
 * server has a key. A listen only queues its control block on the socket; datagrams are taken from
 * the kernel inside Wait, which hands those that pass the checks to the queued blocks in order.
 * The remembered destination ties the two directions together: until a socket has sent something,
 * it accepts nothing.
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
// Any nonzero inUse marks a block as still pending; completion, cancelling and failure all set it
// back to 0.
constexpr std::uint8_t kInUseListening = 0xFE;

}  // namespace

UdpIpx::UdpIpx(Clock& clock, const WorkstationDescription& workstation, host::DatagramSeal& seal)
    : clock_(clock),
      seal_(seal),
      stationAddress_(workstation.ipxAddress),
      network_(workstation.servers.empty() ? 0 : workstation.servers.front().network) {
    // If the address does not parse, Present reports no IPX and OpenSocket refuses, so no socket
    // is ever bound to a bad address.
    stationValid_ = ParseIpv4(stationAddress_, station_);
    for (unsigned slot = 0; slot < workstation.servers.size(); ++slot) {
        const auto& server = workstation.servers[slot];
        // The slot is the server's position in the workstation's list, and opening a seal passes
        // it on, so it must stay unique per server.
        servers_.push_back({server.network, server.connection, server.key, slot});
    }
}

const UdpIpx::Keyed* UdpIpx::ServerOf(std::uint32_t network) const {
    for (const Keyed& server : servers_)
        if (server.network == network) return &server;
    return nullptr;
}

// The sockets close with their map.
UdpIpx::~UdpIpx() = default;

bool UdpIpx::Present() { return stationValid_; }

bool UdpIpx::OpenSocket(std::uint16_t& number) {
    // Numbers run from 0x4000 to 0x7FFF, which is 0x4000 of them. Refusing at that count
    // guarantees that the search below finds a free one and ends.
    if (!stationValid_ || sockets_.size() >= 0x4000) return false;
    host::UdpSocket bound = host::OpenUdpSocket(station_, 0);
    if (!bound.Ok()) return false;
    while (sockets_.count(nextSocket_)) nextSocket_ = nextSocket_ == 0x7FFF ? 0x4000 : nextSocket_ + 1;
    number = nextSocket_;
    // The next search starts past this number, so a number just closed is not reused at once;
    // after 0x7FFF it wraps to 0x4000.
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
    // The blocks belong to the callers, who may still be watching inUse. They are completed as
    // cancelled before the socket goes, or they would stay pending for good.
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
    // The source is overwritten with the socket's own address, so the caller only has to supply
    // the destination and the payload.
    std::memcpy(packet + IpxPacket::kSource, socket.own.bytes.data(), IpxAddress::kSize);
    IpxAddress destination = IpxAddress::FromBytes(packet + IpxPacket::kDestination);
    // What came while no listen was posted has no block to land in: the driver loses it.
    // Kept, a reply sent twice would answer the next request.
    if (socket.listens.empty()) DiscardQueued(socket);
    socket.lastDestination = destination;
    // Success is assumed from here and withdrawn if sealing or sending fails; a broadcast
    // therefore reports success.
    ecb.completionCode = 0;
    // Nothing answers a broadcast on this segment: it is not transmitted at all.
    if (destination.IsBroadcastNode()) return;
    std::span<const std::uint8_t> datagram(packet, ecb.fragment.size());
    std::vector<std::uint8_t> sealed;
    if (const Keyed* server = ServerOf(destination.Network()); server && server->key) {
        sealed = seal_.Seal(*server->key, server->connection, host::SealDirection::kToServer, datagram);
        if (sealed.empty()) {
            ecb.completionCode = kCompletionFailed;
            return;
        }
        datagram = sealed;
    }
    // The immediate address is four bytes of IPv4 address, then two of port, high byte first: a
    // port of 1F 90 is 8080.
    sockaddr_in to = host::UdpEndpoint(ReadBigEndian32(ecb.immediateAddress.data()), ReadBigEndian16(ecb.immediateAddress.data() + 4));
    if (sendto(socket.fd.Get(), datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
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
    // Only the pointer is kept, so the block and its fragment must stay alive until inUse returns
    // to 0.
    it->second.listens.push_back(&ecb);
}

void UdpIpx::DiscardQueued(Socket& socket) {
    // One byte is enough, because reading a datagram discards the rest of it. An empty datagram
    // returns 0 and still counts as dropped; the loop ends on an error, so the socket must not
    // block.
    std::array<std::uint8_t, 1> ignored;
    while (recv(socket.fd.Get(), ignored.data(), ignored.size(), 0) >= 0) ++dropped_;
}

// A reply counts only from the address the request went to, by UDP and by IPX, and only
// sealed with the key of that server's connection (plain only from a "key none" server).
// The sender is checked before the seal is opened, so nothing from elsewhere touches what
// the seal keeps of the datagrams taken.
bool UdpIpx::FromDestination(const Socket& socket, std::span<const std::uint8_t> datagram, const sockaddr_in& from,
                             std::vector<std::uint8_t>& packet) {
    if (!socket.lastDestination || ntohl(from.sin_addr.s_addr) != socket.lastDestination->NodeIpv4() ||
        ntohs(from.sin_port) != socket.lastDestination->NodePort())
        return false;
    const Keyed* server = ServerOf(socket.lastDestination->Network());
    if (server && server->key) {
        if (seal_.Open(*server->key, server->slot, server->connection, host::SealDirection::kToStation, datagram, packet) !=
            host::SealRefusal::kNone)
            return false;
    } else {
        // A sealed datagram cannot be read without a key, so it is refused rather than taken as a
        // plain packet.
        if (host::IsSealed(datagram)) return false;
        packet.assign(datagram.begin(), datagram.end());
    }
    // A datagram shorter than its IPX length was cut on the way.
    return packet.size() >= IpxPacket::kHeaderSize && packet.size() >= ReadBigEndian16(packet.data() + IpxPacket::kLength) &&
           IpxAddress::FromBytes(packet.data() + IpxPacket::kSource) == *socket.lastDestination;
}

void UdpIpx::Receive(std::uint16_t number, Socket& socket) {
    std::array<std::uint8_t, 2048> datagram;
    std::vector<std::uint8_t> packet;
    // Once the last listen is filled, further datagrams stay in the kernel's queue for a later
    // listen, unless a send with no listen posted discards them first.
    while (!socket.listens.empty()) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        ssize_t n = recvfrom(socket.fd.Get(), datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0) return;
        const std::span<const std::uint8_t> arrived(datagram.data(), static_cast<std::size_t>(n));
        // FromDestination must run first: it fills packet and makes sure a whole header is there
        // before the destination socket is read from it.
        if (!FromDestination(socket, arrived, from, packet) ||
            ReadBigEndian16(packet.data() + IpxPacket::kDestination + IpxAddress::kSocket) != number) {
            ++dropped_;
            continue;
        }
        EventControlBlock* ecb = socket.listens.front();
        socket.listens.pop_front();
        // Clearing first keeps bytes of an earlier packet from showing behind a shorter one: 100
        // bytes into a 576-byte fragment leave 100 to 575 zero. A longer packet is cut to the
        // fragment.
        std::fill(ecb->fragment.begin(), ecb->fragment.end(), std::uint8_t{0});
        std::copy_n(packet.begin(), std::min(packet.size(), ecb->fragment.size()), ecb->fragment.begin());
        ecb->completionCode = 0;
        ecb->inUse = 0;
    }
}

void UdpIpx::Wait(std::uint32_t ms) {
    std::vector<pollfd> fds;
    std::vector<std::uint16_t> numbers;
    for (auto& [number, socket] : sockets_) {
        // A socket without a listen is left out, since data it cannot deliver would end every poll
        // at once. With no sockets at all, poll simply sleeps for the time given.
        if (socket.listens.empty()) continue;
        fds.push_back({socket.fd.Get(), POLLIN, 0});
        numbers.push_back(number);
    }
    const auto start = std::chrono::steady_clock::now();
    // The cap keeps the timeout positive as an int; 0xFFFFFFFF would become -1, which makes poll
    // wait without limit.
    poll(fds.data(), fds.size(), static_cast<int>(std::min<std::uint32_t>(ms, 1u << 30)));
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // The clock is told the time really spent, at most what was asked: a 50 ms wait that took 53
    // counts as 50, and one ended after 5 by a packet as 5.
    clock_.RealTimeWaited(std::min<std::uint64_t>(static_cast<std::uint64_t>(waited), ms));
    for (std::size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        auto it = sockets_.find(numbers[i]);
        if (it != sockets_.end()) Receive(numbers[i], it->second);
    }
}

}  // namespace qm
