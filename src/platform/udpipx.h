#pragma once
// IPX over UDP: every IPX socket is one UDP socket bound to this station's IPv4 address
// with a port the kernel chose; the node address is that IPv4 address and port. A packet
// to a server's network travels sealed with the key of the workstation's connection to that
// server, and its replies are taken only sealed with that key ("key none": plain).
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/datagramseal.h"
#include "host/uniquefd.h"
#include "platform/clock.h"
#include "platform/ipx.h"
#include "platform/workstation.h"
#include "wire/ipx.h"

struct sockaddr_in;

namespace qm {

class UdpIpx final : public Ipx {
public:
    // The station's IPv4 address (the "ipx" line), its servers' networks and keys; IPX
    // addresses carry the primary server's network number. `seal` is the process's one.
    UdpIpx(Clock& clock, const WorkstationDescription& workstation, host::DatagramSeal& seal);
    ~UdpIpx() override;
    UdpIpx(const UdpIpx&) = delete;
    UdpIpx& operator=(const UdpIpx&) = delete;

    bool Present() override;
    bool OpenSocket(std::uint16_t& socket) override;
    void CloseSocket(std::uint16_t socket) override;
    void GetLocalTarget(std::span<const std::uint8_t, 12> destination, std::array<std::uint8_t, 6>& immediate) override;
    void SendPacket(EventControlBlock& ecb) override;
    void ListenForPacket(EventControlBlock& ecb) override;
    void Wait(std::uint32_t ms) override;

    // Datagrams dropped by the rules of the station (too short or cut, wrong socket, foreign
    // source, arrived with no listen posted).
    std::uint64_t DroppedDatagrams() const { return dropped_; }

private:
    struct Socket {
        host::UniqueFd fd;
        IpxAddress own;
        // Replies are taken only from where the last packet went.
        std::optional<IpxAddress> lastDestination;
        std::deque<EventControlBlock*> listens;
    };
    // A server as the packets to its network are sealed: its slot names it to the seal.
    struct Keyed {
        std::uint32_t network = 0;
        std::uint8_t connection = 0;
        std::optional<host::SealKey> key;
        unsigned slot = 0;
    };
    void Receive(std::uint16_t number, Socket& socket);
    // The plain packet of a datagram from the socket's last destination; false when it is
    // not one.
    bool FromDestination(const Socket& socket, std::span<const std::uint8_t> datagram, const sockaddr_in& from,
                         std::vector<std::uint8_t>& packet);
    void DiscardQueued(Socket& socket);
    const Keyed* ServerOf(std::uint32_t network) const;

    Clock& clock_;
    host::DatagramSeal& seal_;
    std::vector<Keyed> servers_;
    std::string stationAddress_;
    std::uint32_t station_ = 0;
    bool stationValid_ = false;
    std::uint32_t network_;
    std::uint16_t nextSocket_ = 0x4000;
    std::map<std::uint16_t, Socket> sockets_;
    std::uint64_t dropped_ = 0;
};

}  // namespace qm
