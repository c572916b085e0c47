/*
 * Sets up an IPv4 UDP socket in one call that either gives a bound descriptor with its port or the
 * errno of the failed step.
 */
#include "host/udpsocket.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <utility>

namespace qm::host {

sockaddr_in UdpEndpoint(std::uint32_t ipv4, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(ipv4);
    a.sin_port = htons(port);
    return a;
}

UdpSocket OpenUdpSocket(std::uint32_t ipv4, std::uint16_t port, Blocking blocking) {
    UdpSocket result;
    const int flags = SOCK_DGRAM | SOCK_CLOEXEC | (blocking == Blocking::kNo ? SOCK_NONBLOCK : 0);
    UniqueFd fd(socket(AF_INET, flags, 0));
    if (!fd.Valid()) {
        result.error = errno;
        return result;
    }
    sockaddr_in address = UdpEndpoint(ipv4, port);
    socklen_t length = sizeof address;
    // bind takes the wanted address and getsockname overwrites it with the real one, which is how
    // port 0 turns into the port chosen.
    if (bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        result.error = errno;
        return result;
    }
    result.port = ntohs(address.sin_port);
    // Moved last: on the failure paths result.fd stays empty and the local descriptor closes
    // itself.
    result.fd = std::move(fd);
    return result;
}

}  // namespace qm::host
