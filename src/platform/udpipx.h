#pragma once
// IPX over UDP: every IPX socket is one UDP socket bound to this station's IPv4 address
// with a port the kernel chose; the node address is that IPv4 address and port.
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>

#include "host/uniquefd.h"
#include "platform/clock.h"
#include "platform/ipx.h"
#include "wire/ipx.h"

namespace qm {

class UdpIpx final : public Ipx {
public:
    // The station's IPv4 address (the "ipx" line) and the primary server's network number.
    UdpIpx(Clock& clock, std::string stationAddress, std::uint32_t network);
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

    // The IPX address of an open socket (for tests and logs).
    std::optional<IpxAddress> SocketAddress(std::uint16_t socket) const;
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
    void Receive(std::uint16_t number, Socket& socket);
    void DiscardQueued(Socket& socket);

    Clock& clock_;
    std::string stationAddress_;
    std::uint32_t station_ = 0;
    bool stationValid_ = false;
    std::uint32_t network_;
    std::uint16_t nextSocket_ = 0x4000;
    std::map<std::uint16_t, Socket> sockets_;
    std::uint64_t dropped_ = 0;
};

}  // namespace qm
