/*
 * Finds an NLM in the server's bindery and trades packets with it over IPX. A query scans the
 * bindery from the start, reads each object's address into destination_ and stops at the first NLM
 * that answers every chunk. A send does no scan and goes to whatever address destination_ holds,
 * so a query should come first. Both open the socket, prepare the shared request packet, run one
 * ChunkExchange per chunk and close the socket again.
 */
#include "nlmlink/nlmlink.h"

#include <algorithm>
#include <cstring>

#include "wire/ncplite.h"
#include "wire/nlmpayloads.h"

namespace qm {

NlmLink::NlmLink(Ipx& ipx, NetWareServices& netware, Clock& clock) : ipx_(ipx), netware_(netware), clock_(clock) {
    requestEcb_.fragment = request_.bytes;
    replyEcb_.fragment = reply_.bytes;
}

// Wipes the signature of the packet before, so that ChunkExchange cannot take old bytes in reply_
// for a new answer.
void NlmLink::PostListen() {
    reply_.bytes[IpxPacket::kSignature] = 0;
    reply_.bytes[IpxPacket::kSignature + 1] = 0;
    replyEcb_.completionCode = 0;
    replyEcb_.socket = socket_;
    ipx_.ListenForPacket(replyEcb_);
}

bool NlmLink::ChunkExchange(std::uint8_t code) {
    request_.SetCode(code);
    request_.SetDestination(destination_);
    if (!(destination_.bytes[0] == 0xFF && destination_.bytes[1] == 0xFF))
        ipx_.GetLocalTarget(std::span<const std::uint8_t, 12>(destination_.bytes), requestEcb_.immediateAddress);
    requestEcb_.socket = socket_;
    // The packet and its control block belong to the send until inUse drops to 0, so neither may
    // be changed before that.
    ipx_.SendPacket(requestEcb_);
    while (requestEcb_.inUse != 0) ipx_.Wait(10);

    PostListen();
    // The deadline is a tick byte, as the timer's low byte counts; the wait sleeps until
    // the full count reaches the same moment.
    const std::uint32_t start = clock_.Ticks();
    // With a start count of 496 the low byte is 240, and 240 + 50 wraps to 34. The byte difference
    // 34 - 240 is 50 again, so deadlineTick is 546.
    const std::uint8_t deadline = static_cast<std::uint8_t>(((start & 0xFF) + kReplyTicks) % 256);
    const std::uint64_t deadlineTick = start + static_cast<std::uint8_t>(deadline - (start & 0xFF));
    for (;;) {
        // The time is looked at only while no packet has come in, so a reply that is already there
        // still counts after the deadline.
        if (replyEcb_.inUse != 0) {
            // The caller closes the socket at once, which takes the listen back.
            if (clock_.Ticks() >= deadlineTick) return false;
            const std::uint64_t ms = std::max<std::uint64_t>(1, clock_.MillisecondsUntilTick(deadlineTick));
            // Sleeps at least 1 ms, so the loop does not spin, and at most 50 ms before it looks
            // again.
            ipx_.Wait(static_cast<std::uint32_t>(std::min<std::uint64_t>(ms, 50)));
            continue;
        }
        // A failed listen ends the exchange; only a packet that is too short or has a foreign
        // signature leads to another listen.
        if (replyEcb_.completionCode != 0) return false;
        // Every NLM reply is a whole 576-byte packet: a shorter one would hand on zeros.
        if (ReadBigEndian16(reply_.bytes.data() + IpxPacket::kLength) >= IpxPacket::kSize &&
            reply_.bytes[IpxPacket::kSignature] == request_.bytes[IpxPacket::kSignature] &&
            reply_.bytes[IpxPacket::kSignature + 1] == request_.bytes[IpxPacket::kSignature + 1])
            return true;
        PostListen();  // a stray packet: listen again, same deadline
    }
}

// Searches onward from lastObjectId_, which the caller must advance, or the same object is found
// again. The outputs are written only on success.
bool NlmLink::ScanNextNlm(std::uint32_t& objectId, std::array<std::uint8_t, 22>& name) {
    NetWareBuffer request{};
    std::array<std::uint8_t, 258> reply{};
    ncp::ScanRequest::Build(request, lastObjectId_, kNlmObjectType, kNlmNamePattern);
    netware_.NetWareRequest(ncp::kFunction, request, reply);
    if (netware_.NetWareFailed) return false;
    objectId = ReadBigEndian32(reply.data() + ncp::ScanReply::kObjectId);
    std::copy_n(reply.begin() + ncp::ScanReply::kObjectName, name.size(), name.begin());
    return true;
}

bool NlmLink::ReadNetAddress(const std::array<std::uint8_t, 22>& name) {
    NetWareBuffer request{};
    std::array<std::uint8_t, 258> reply{};
    ncp::ReadPropertyRequest::Build(request, kNlmObjectType,
                                    std::string_view(reinterpret_cast<const char*>(name.data()), name.size()), 1,
                                    "NET_ADDRESS");
    netware_.NetWareRequest(ncp::kFunction, request, reply);
    if (netware_.NetWareFailed) return false;
    // Reached only on success, so a failed read leaves the former address. NlmSend relies on this
    // value later.
    destination_ = IpxAddress::FromBytes(reply.data() + ncp::ReadPropertyReply::kValue);
    return true;
}

bool NlmLink::NlmQuery(std::uint8_t code, std::uint16_t length, std::span<std::uint8_t> buffer) {
    result_ = false;
    if (!ipx_.Present()) return false;
    const std::size_t chunks = nlm::ChunkCount(length);
    // The replies are stored as whole chunks: two chunks need 1022 bytes, even if length is
    // smaller.
    if (buffer.size() < chunks * nlm::kChunkSize) return false;
    lastObjectId_ = 0xFFFFFFFF;
    for (;;) {
        std::uint32_t objectId = 0;
        std::array<std::uint8_t, 22> name{};
        // The scan has run out, and result_ is still false here.
        if (!ScanNextNlm(objectId, name)) return result_;
        if (!ReadNetAddress(name)) {
            lastObjectId_ = objectId;
            continue;
        }
        if (!ipx_.OpenSocket(socket_)) return false;
        // The fill must come before SetSignature, which it would otherwise erase. The payload is
        // the buffer's first chunk and goes out unchanged in each exchange, while the replies
        // overwrite the buffer.
        request_.bytes.fill(0);
        request_.SetSignature();
        std::copy_n(buffer.begin(), nlm::kChunkSize, request_.Payload().begin());
        bool all = true;
        for (std::size_t k = 0; k < chunks && all; ++k) {
            all = ChunkExchange(code);
            if (all) std::copy_n(reply_.Payload().begin(), nlm::kChunkSize, buffer.begin() + static_cast<std::ptrdiff_t>(k * nlm::kChunkSize));
        }
        ipx_.CloseSocket(socket_);
        if (all) {
            result_ = true;
            return true;
        }
        // This NLM left a chunk unanswered, so the scan goes on behind it.
        lastObjectId_ = objectId;
    }
}

bool NlmLink::NlmSend(std::uint8_t code, std::uint16_t length, std::span<const std::uint8_t> buffer) {
    result_ = false;
    if (!ipx_.Present()) return false;
    const std::size_t chunks = nlm::ChunkCount(length);
    if (!ipx_.OpenSocket(socket_)) return false;
    request_.bytes.fill(0);
    request_.SetSignature();
    bool all = true;
    for (std::size_t k = 0; k < chunks && all; ++k) {
        // The last slice may reach past the buffer's length: what lies beyond carries no meaning.
        auto payload = request_.Payload();
        // Clears the slice before: for a 600-byte buffer the second slice copies only 89 bytes,
        // and the rest must not repeat the first.
        std::fill(payload.begin(), payload.end(), std::uint8_t{0});
        const std::size_t from = k * nlm::kChunkSize;
        if (from < buffer.size())
            std::copy_n(buffer.begin() + static_cast<std::ptrdiff_t>(from), std::min(nlm::kChunkSize, buffer.size() - from), payload.begin());
        all = ChunkExchange(code);
    }
    result_ = all;
    ipx_.CloseSocket(socket_);
    return result_;
}

}  // namespace qm
