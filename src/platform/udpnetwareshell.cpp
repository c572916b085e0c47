/*
 * Fills the connection and server-name tables once from the description, then carries NetWare
 * requests to a server over UDP. A connection ID is the server's index plus one, in the tables as
 * in workstation_.servers. Request picks the default connection, numbers the datagram and hands it
 * to SendAndWait, which seals, sends and polls; Unseal checks a datagram from the server before it
 * is parsed. Failure times in failedAt_ spare later callers the full wait on a server that is
 * down.
 */
#include "platform/udpnetwareshell.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "host/udpsocket.h"
#include "wire/ipx.h"
#include "wire/ncplite.h"
#include "wire/uppercase.h"

namespace qm {
namespace {

bool Endpoint(const std::string& address, std::uint16_t port, sockaddr_in& out) {
    std::uint32_t ipv4 = 0;
    if (!ParseIpv4(address, ipv4)) return false;
    out = host::UdpEndpoint(ipv4, port);
    return true;
}

}  // namespace

// The clock, seal and description are held by reference, so they must outlive the shell, and the
// servers must keep their order because IDs index into it.
UdpNetWareShell::UdpNetWareShell(Clock& clock, const WorkstationDescription& workstation, host::DatagramSeal& seal)
    : clock_(clock), seal_(seal), workstation_(workstation) {
    const std::size_t count = std::min<std::size_t>(workstation.servers.size(), kSlots);
    for (std::size_t i = 0; i < count; ++i) {
        const auto& server = workstation.servers[i];
        std::uint8_t* slot = connectionIds_.data() + i * kConnectionEntrySize;
        // DefaultConnection takes this mark as the sign that a slot has a server.
        slot[0] = 0xFF;
        WriteBigEndian32(slot + 2, server.network);
        std::uint8_t* name = serverNames_.data() + i * kNameEntrySize;
        std::copy_n(server.name.data(), std::min(server.name.size(), kNameEntrySize - 1), name);
    }
    // Requests leave from the station's own address or not at all: a socket that cannot
    // be bound there stays closed and every request fails.
    std::uint32_t station = 0;
    if (ParseIpv4(workstation.ipxAddress, station)) fd_ = host::OpenUdpSocket(station, 0).fd;
}

UdpNetWareShell::~UdpNetWareShell() = default;

// A preferred ID counts only while its slot is filled: with two servers, a preference of 5 falls
// back to 1. Without servers the result is 0, which callers must test before they index with id -
// 1.
std::uint8_t UdpNetWareShell::DefaultConnection() {
    const auto inUse = [&](std::uint8_t id) { return id >= 1 && id <= kSlots && connectionIds_[(id - 1) * kConnectionEntrySize] == 0xFF; };
    if (inUse(preferred_)) return preferred_;
    return inUse(1) ? 1 : 0;
}

std::uint8_t UdpNetWareShell::ConnectionNumber() {
    std::uint8_t id = DefaultConnection();
    return id == 0 ? 0 : workstation_.servers[id - 1].connection;
}

std::string UdpNetWareShell::CanonicalRoot(char drive) {
    drive = UpperAscii(drive);
    // Maps are searched before local drives. F: on FS1/SYS: with path USERS\BOB gives
    // \\FS1\SYS\USERS\BOB, and with no path \\FS1\SYS\.
    for (const auto& map : workstation_.maps) {
        if (map.letter != drive) continue;
        std::string volume = map.volume;
        if (!volume.empty() && volume.back() == ':') volume.pop_back();
        std::string path = "\\\\" + map.server + "\\" + volume + "\\";
        std::string inside = map.path;
        while (!inside.empty() && inside.front() == '\\') inside.erase(0, 1);
        return path + inside;
    }
    for (const auto& local : workstation_.drives)
        if (local.letter == drive) return std::string(1, drive) + ":\\";
    return "";
}

NetWareShell::Outcome UdpNetWareShell::Request(std::uint8_t function, std::span<const std::uint8_t> request,
                                               std::span<std::uint8_t> reply) {
    Outcome outcome{true, ncp::kFailure};
    const std::uint8_t id = DefaultConnection();
    if (id == 0 || !fd_.Valid()) return outcome;
    auto failed = failedAt_.find(id);
    // A failure at 5000 ms makes requests to that server fail until 15000 ms without a datagram
    // being sent.
    if (failed != failedAt_.end() && clock_.Milliseconds() - failed->second < kFailFastMs) return outcome;

    const auto& server = workstation_.servers[id - 1];
    NetWareBuffer buffer{};
    std::copy_n(request.begin(), std::min(request.size(), buffer.size()), buffer.begin());
    // Both tries carry this number, so a late reply to the first still matches during the second.
    // The counter wraps from 255 to 0.
    const std::uint8_t sequence = ++sequence_;
    auto datagram = ncp::RequestDatagram::Make(function, server.connection, sequence, buffer);
    for (int attempt = 0; attempt < kTries; ++attempt)
        if (SendAndWait(id, datagram.bytes, sequence, outcome, reply)) {
            failedAt_.erase(id);
            return outcome;
        }
    failedAt_[id] = clock_.Milliseconds();
    return Outcome{true, ncp::kFailure};
}

bool UdpNetWareShell::Unseal(std::uint8_t id, std::span<const std::uint8_t> datagram, std::vector<std::uint8_t>& plain) {
    const auto& server = workstation_.servers[id - 1];
    if (!server.key) {
        plain.assign(datagram.begin(), datagram.end());
        // On a connection without a key, a sealed datagram is refused instead of being parsed as
        // plain bytes.
        return !host::IsSealed(datagram);
    }
    return seal_.Open(*server.key, id - 1u, server.connection, host::SealDirection::kToStation, datagram, plain) ==
           host::SealRefusal::kNone;
}

bool UdpNetWareShell::SendAndWait(std::uint8_t id, std::span<const std::uint8_t> datagram, std::uint8_t sequence,
                                  Outcome& outcome, std::span<std::uint8_t> reply) {
    const auto& server = workstation_.servers[id - 1];
    sockaddr_in to{};
    if (!Endpoint(server.host, server.port, to)) return false;
    // Left-over replies of an earlier try are no answer to this one.
    std::array<std::uint8_t, 600> incoming;
    // Ends when recv fails, so the socket must not block on an empty queue; the receive loop below
    // relies on the same.
    while (recv(fd_.Get(), incoming.data(), incoming.size(), 0) >= 0) {
    }
    // Every try is sealed anew: a datagram is never taken twice.
    std::vector<std::uint8_t> sealed;
    if (server.key) {
        sealed = seal_.Seal(*server.key, server.connection, host::SealDirection::kToServer, datagram);
        if (sealed.empty()) return false;
        datagram = sealed;
    }
    if (sendto(fd_.Get(), datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) return false;
    std::vector<std::uint8_t> plain;
    const std::uint64_t start = clock_.Milliseconds();
    for (;;) {
        const std::uint64_t elapsed = clock_.Milliseconds() - start;
        if (elapsed >= kReplyWaitMs) return false;
        // The deadline is read from clock_, which hears after each slice how long poll really
        // took. At 950 ms elapsed the last slice is 50 ms.
        const auto slice = static_cast<int>(std::min<std::uint64_t>(kReplyWaitMs - elapsed, 100));
        pollfd fd{fd_.Get(), POLLIN, 0};
        const auto before = std::chrono::steady_clock::now();
        poll(&fd, 1, slice);
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before).count();
        clock_.RealTimeWaited(std::min<std::uint64_t>(static_cast<std::uint64_t>(waited), static_cast<std::uint64_t>(slice)));
        for (;;) {
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            ssize_t n = recvfrom(fd_.Get(), incoming.data(), incoming.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (n < 0) break;
            // A datagram from another address or port, one that does not unseal, or one with
            // another sequence number is skipped without ending the wait.
            if (from.sin_addr.s_addr != to.sin_addr.s_addr || from.sin_port != to.sin_port) continue;
            if (!Unseal(id, std::span<const std::uint8_t>(incoming.data(), static_cast<std::size_t>(n)), plain)) continue;
            auto parsed = ncp::ReplyDatagram::Parse(plain);
            if (!parsed || parsed->sequence != sequence) continue;
            outcome.al = parsed->completion;
            outcome.carry = parsed->completion != 0;
            if (reply.size() >= 2) {
                // The caller's stated length and the real span both limit the copy: a stated 64 in
                // a 10-byte span leaves room for 8. Data beyond that is dropped, and the first two
                // bytes stay as the caller set them.
                std::size_t room = std::min<std::size_t>(BufferLength(reply.data()), reply.size() - 2);
                std::copy_n(parsed->data.begin(), std::min(room, parsed->data.size()), reply.begin() + 2);
            }
            return true;
        }
    }
}

}  // namespace qm
