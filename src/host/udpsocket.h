#pragma once
// A UDP socket bound to one IPv4 address and port: the one set-up of the console's IPX
// and NetWare shell, qmserver's listeners and the tests' hand-played peers.
#include <netinet/in.h>

#include <cstdint>

#include "host/uniquefd.h"

namespace qm::host {

// The socket address of ipv4:port (both in host order).
sockaddr_in UdpEndpoint(std::uint32_t ipv4, std::uint16_t port);

enum class Blocking { kNo, kYes };

struct UdpSocket {
    UniqueFd fd;             // invalid when the set-up failed
    std::uint16_t port = 0;  // the port it is bound to, the kernel's choice for port 0
    int error = 0;           // errno of the step that failed

    bool Ok() const { return fd.Valid(); }
};

// Creates the socket (close-on-exec) and binds it; a socket that cannot be bound is
// closed, never left to pick an address of its own on its first send.
UdpSocket OpenUdpSocket(std::uint32_t ipv4, std::uint16_t port, Blocking blocking = Blocking::kNo);

}  // namespace qm::host
