#pragma once
// The NetWare shell over NCP-lite: its tables come from the workstation description's
// server and map lines, its requests travel as UDP datagrams to the default connection's
// server. A request waits 1 second for its reply, is tried twice, and after a failure the
// same server fails at once for 10 seconds. Requests and replies travel sealed with the key
// of the server line ("key none": plain).
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "host/datagramseal.h"
#include "host/uniquefd.h"
#include "platform/clock.h"
#include "platform/netwareshell.h"
#include "platform/workstation.h"

namespace qm {

class UdpNetWareShell final : public NetWareShell {
public:
    // `seal` is the process's one, which its IPX sockets share.
    UdpNetWareShell(Clock& clock, const WorkstationDescription& workstation, host::DatagramSeal& seal);
    ~UdpNetWareShell() override;
    UdpNetWareShell(const UdpNetWareShell&) = delete;
    UdpNetWareShell& operator=(const UdpNetWareShell&) = delete;

    std::uint8_t ConnectionNumber() override;
    std::string CanonicalRoot(char drive) override;
    Outcome Request(std::uint8_t function, std::span<const std::uint8_t> request, std::span<std::uint8_t> reply) override;
    const ConnectionIdTable& ConnectionIds() override { return connectionIds_; }
    const ServerNameTable& ServerNames() override { return serverNames_; }
    void SetPreferredConnection(std::uint8_t id) override { preferred_ = id; }
    std::uint8_t DefaultConnection() override;

    static constexpr std::uint64_t kReplyWaitMs = 1000;
    static constexpr int kTries = 2;
    static constexpr std::uint64_t kFailFastMs = 10000;

private:
    bool SendAndWait(std::uint8_t id, std::span<const std::uint8_t> datagram, std::uint8_t sequence, Outcome& outcome,
                     std::span<std::uint8_t> reply);
    // The plain reply datagram of what came from the server of connection ID id; false when
    // it is not sealed as that server's replies are.
    bool Unseal(std::uint8_t id, std::span<const std::uint8_t> datagram, std::vector<std::uint8_t>& plain);

    Clock& clock_;
    host::DatagramSeal& seal_;
    const WorkstationDescription& workstation_;
    ConnectionIdTable connectionIds_{};
    ServerNameTable serverNames_{};
    std::uint8_t preferred_ = 0;
    std::uint8_t sequence_ = 0;
    host::UniqueFd fd_;
    // Connection ID -> the clock's milliseconds when a request to it last failed.
    std::map<std::uint8_t, std::uint64_t> failedAt_;
};

}  // namespace qm
