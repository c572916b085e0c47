#pragma once
// The IPX link to the Quillmar NLM: finds the NLM in the bindery and exchanges 576-byte
// packets with it, one request and one reply per 511-byte chunk, each reply awaited for
// at most 50 timer ticks.
#include <array>
#include <cstdint>
#include <span>

#include "netware/netwareservices.h"
#include "platform/clock.h"
#include "platform/ipx.h"
#include "wire/ipx.h"

namespace qm {

class NlmLink {
public:
    static constexpr std::uint16_t kNlmObjectType = 0x8989;
    static constexpr std::string_view kNlmNamePattern = "????????????????????QM";
    static constexpr std::uint32_t kReplyTicks = 50;

    NlmLink(Ipx& ipx, NetWareServices& netware, Clock& clock);

    // Finds the NLM afresh and keeps its replies in the buffer, which must hold
    // chunks x 511 bytes; true when one NLM answered every chunk.
    bool NlmQuery(std::uint8_t code, std::uint16_t length, std::span<std::uint8_t> buffer);
    // Sends the buffer's 511-byte slices to the NLM found last; true when every chunk was answered.
    bool NlmSend(std::uint8_t code, std::uint16_t length, std::span<const std::uint8_t> buffer);

    const IpxAddress& Destination() const { return destination_; }

private:
    bool ChunkExchange(std::uint8_t code);
    void PostListen();
    // The next NLM object after the last object ID; false when the scan ends.
    bool ScanNextNlm(std::uint32_t& objectId, std::array<std::uint8_t, 22>& name);
    bool ReadNetAddress(const std::array<std::uint8_t, 22>& name);

    Ipx& ipx_;
    NetWareServices& netware_;
    Clock& clock_;
    IpxAddress destination_ = IpxAddress::Make(0, 0xFFFFFFFF, 0xFFFF, 0x8374);
    std::uint32_t lastObjectId_ = 0xFFFFFFFF;
    std::uint16_t socket_ = 0;
    bool result_ = false;
    IpxPacket request_;
    IpxPacket reply_;
    EventControlBlock requestEcb_;
    EventControlBlock replyEcb_;
};

}  // namespace qm
