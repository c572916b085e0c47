#pragma once
// The IPX driver as the program sees it: sockets, the local target, and sends and listens
// through event control blocks whose in-use byte and completion code the program polls.
// Nothing completes behind the program's back: a posted listen completes inside Wait.
#include <array>
#include <cstdint>
#include <span>

namespace qm {

struct EventControlBlock {
    std::uint16_t socket = 0;
    // Non-zero while the driver holds the block.
    std::uint8_t inUse = 0;
    // 0 when the send or receive went well.
    std::uint8_t completionCode = 0;
    std::array<std::uint8_t, 6> immediateAddress{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // The one fragment: the whole packet, IPX header first.
    std::span<std::uint8_t> fragment;
};

class Ipx {
public:
    virtual ~Ipx() = default;
    // The driver is installed.
    virtual bool Present() = 0;
    // A short-lived dynamic socket (4000h..7FFFh); false when none can be had.
    virtual bool OpenSocket(std::uint16_t& socket) = 0;
    // Cancels the listens posted on it (completion FCh).
    virtual void CloseSocket(std::uint16_t socket) = 0;
    // The immediate address for a destination (network, node, socket).
    virtual void GetLocalTarget(std::span<const std::uint8_t, 12> destination, std::array<std::uint8_t, 6>& immediate) = 0;
    // Fills the source, length, checksum and packet type, and sends the fragment.
    virtual void SendPacket(EventControlBlock& ecb) = 0;
    virtual void ListenForPacket(EventControlBlock& ecb) = 0;
    // Sleeps until a posted listen may have completed, at most the given milliseconds.
    virtual void Wait(std::uint32_t ms) = 0;
};

}  // namespace qm
