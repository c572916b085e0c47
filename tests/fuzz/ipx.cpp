// qmserver's NLM packet handler: the input is a run of datagrams of up to 576 bytes that
// arrive one after another from 127.0.0.1 at the port their IPX source names, so chunk
// counting by source, code changes and the job records the chunks make up are reached.
// A datagram whose transport control byte (which nothing reads) is odd arrives sealed with
// connection 1's test key, so it passes the tag into the request handling; the others
// arrive as they are, plain ones through connection 3's key none, and those that begin with
// "QK" into the opening of sealed datagrams.
// Nothing outside the volume is touched: neither by the server (the monitoring job opens
// its log, delete-log removes one) nor when each payload's paths, read as a record the way
// delete-log reads one, go through the server's path functions.
#include <algorithm>
#include <cstdint>

#include "serverfixture.h"
#include "wire/ipx.h"

using namespace qm;

// The engine is compiled before the first input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::SharedEngine();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::FencedVolume& volume = fuzz::TheFencedVolume();
    volume.Clear();
    const auto server = fuzz::PreparedServer();
    host::DatagramSeal station;
    for (std::size_t at = 0; at < size; at += IpxPacket::kSize) {
        const std::size_t length = std::min(IpxPacket::kSize, size - at);
        const std::span<const std::uint8_t> packet(data + at, length);
        const std::uint16_t port = length >= IpxPacket::kHeaderSize
                                       ? ReadBigEndian16(packet.data() + IpxPacket::kSource + IpxAddress::kNode + 4)
                                       : 4003;
        if (length > IpxPacket::kTransportControl && packet[IpxPacket::kTransportControl] % 2 == 1) {
            const auto sealed = station.Seal(qm::testing::TestKey(), 1, host::SealDirection::kToServer, packet);
            fuzz::Require(!sealed.empty());
            server->ReceiveNlmDatagram(sealed, fuzz::kStationIpv4, port);
        } else {
            server->ReceiveNlmDatagram(packet, fuzz::kStationIpv4, port);
        }
    }
    // Every datagram is counted once: taken in, malformed, foreign, or not opened.
    const std::size_t datagrams = (size + IpxPacket::kSize - 1) / IpxPacket::kSize;
    fuzz::Require(server->NlmPackets() + server->MalformedDatagrams() + server->ForeignDatagrams() +
                      server->UnsealedDatagrams() ==
                  datagrams);
    fuzz::Require(server->RequestsInProgress() <= server::FileServer::kRequestsInAll);
    volume.RequireNothingOutside();
    for (std::size_t at = IpxPacket::kPayload; at < size; at += IpxPacket::kSize) {
        JobRecord record;
        std::copy_n(data + at, std::min(IpxPacket::kPayloadSize, size - at), record.bytes.begin());
        volume.FeedRecordPaths(record);
    }
    return 0;
}
