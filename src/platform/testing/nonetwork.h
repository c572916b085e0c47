#pragma once
// A workstation without a network: no IPX driver and a NetWare shell that knows no
// server. Tests that need a server wire UdpIpx and UdpNetWareShell to a qmserver instead.
#include "platform/ipx.h"
#include "platform/netwareshell.h"

namespace qm {

class AbsentIpx final : public Ipx {
public:
    bool Present() override { return false; }
    bool OpenSocket(std::uint16_t&) override { return false; }
    void CloseSocket(std::uint16_t) override {}
    void GetLocalTarget(std::span<const std::uint8_t, 12>, std::array<std::uint8_t, 6>& immediate) override {
        immediate.fill(0xFF);
    }
    // Nothing goes out and nothing comes back: a listen stays posted until its wait ends.
    void SendPacket(EventControlBlock& ecb) override {
        ecb.inUse = 0;
        ecb.completionCode = 0xFF;
    }
    void ListenForPacket(EventControlBlock& ecb) override { ecb.inUse = 0xFF; }
    void Wait(std::uint32_t) override {}
};

class NoNetWareShell final : public NetWareShell {
public:
    std::uint8_t ConnectionNumber() override { return 0; }
    std::string CanonicalRoot(char) override { return {}; }
    Outcome Request(std::uint8_t, std::span<const std::uint8_t>, std::span<std::uint8_t>) override {
        return Outcome{true, 0xFF};
    }
    const ConnectionIdTable& ConnectionIds() override { return ids_; }
    const ServerNameTable& ServerNames() override { return names_; }
    void SetPreferredConnection(std::uint8_t) override {}
    std::uint8_t DefaultConnection() override { return 0; }

private:
    ConnectionIdTable ids_{};
    ServerNameTable names_{};
};

}  // namespace qm
