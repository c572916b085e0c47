/*
 * Builds request buffers and carries them and their replies in datagrams. A Build function fills a
 * buffer, RequestDatagram::Make puts it behind a five-byte head, and Parse takes it apart at the
 * other end. Replies vary in size, so their length word is checked against the bytes received.
 */
#include "wire/ncplite.h"

#include <algorithm>
#include <cstring>

namespace qm::ncp {

RequestDatagram RequestDatagram::Make(std::uint8_t function, std::uint8_t connection, std::uint8_t sequence,
                                      std::span<const std::uint8_t, 258> buffer) {
    RequestDatagram d;
    d.bytes[0] = 'N';
    d.bytes[1] = 'Q';
    d.bytes[kFunction] = function;
    d.bytes[kConnection] = connection;
    d.bytes[kSequence] = sequence;
    // The span's fixed 258 bytes fill the datagram exactly: 5 + 258 = 263.
    std::copy(buffer.begin(), buffer.end(), d.bytes.begin() + kBuffer);
    return d;
}

std::optional<RequestDatagram> RequestDatagram::Parse(std::span<const std::uint8_t> datagram) {
    // The size is tested first, so the two marker bytes are there to read.
    if (datagram.size() != kSize || datagram[0] != 'N' || datagram[1] != 'Q') return std::nullopt;
    RequestDatagram d;
    std::copy(datagram.begin(), datagram.end(), d.bytes.begin());
    return d;
}

std::vector<std::uint8_t> ReplyDatagram::Encode() const {
    // Data over 256 bytes is dropped, and the length word gives the shortened count.
    std::size_t n = std::min(data.size(), kMaxData);
    std::vector<std::uint8_t> out(kBuffer + 2 + n);
    out[0] = 'N';
    out[1] = 'R';
    out[kCompletion] = completion;
    out[kSequence] = sequence;
    SetBufferLength(out.data() + kBuffer, static_cast<std::uint16_t>(n));
    std::copy_n(data.begin(), n, out.begin() + kBuffer + 2);
    return out;
}

std::optional<ReplyDatagram> ReplyDatagram::Parse(std::span<const std::uint8_t> datagram) {
    if (datagram.size() < kBuffer + 2 || datagram[0] != 'N' || datagram[1] != 'R') return std::nullopt;
    std::size_t n = BufferLength(datagram.data() + kBuffer);
    // The size must match exactly: a length word of 4 needs 4 + 2 + 4 = 10 bytes, no more and no
    // fewer.
    if (n > kMaxData || datagram.size() != kBuffer + 2 + n) return std::nullopt;
    ReplyDatagram r;
    r.completion = datagram[kCompletion];
    r.sequence = datagram[kSequence];
    r.data.assign(datagram.begin() + kBuffer + 2, datagram.end());
    return r;
}

std::string RequestName(const std::uint8_t* name, std::size_t length) {
    std::string s;
    // The index is tested before the byte is read, so a name without a zero is not overrun.
    for (std::size_t i = 0; i < length && name[i] != 0; ++i) s.push_back(static_cast<char>(name[i]));
    return s;
}

namespace {
// Copies at most room characters, adds no closing zero, and returns the stored count for the
// caller's length byte.
std::uint8_t PutName(std::uint8_t* at, std::string_view name, std::size_t room) {
    std::size_t n = std::min(name.size(), room);
    std::memcpy(at, name.data(), n);
    return static_cast<std::uint8_t>(n);
}
}  // namespace

void ScanRequest::Build(NetWareBuffer& buffer, std::uint32_t lastObjectId, std::uint16_t type, std::string_view name) {
    // Clears what an earlier request left, and supplies the zero behind the name.
    buffer.fill(0);
    buffer[kSubfunction] = kScanBinderyObject;
    WriteBigEndian32(buffer.data() + kLastObjectId, lastObjectId);
    WriteBigEndian16(buffer.data() + kObjectType, type);
    // For a three-letter name the length below is 10 - 2 + 3 + 1 = 12.
    buffer[kNameLength] = PutName(buffer.data() + kName, name, 47);
    // The fields and one byte of no meaning behind the name.
    SetBufferLength(buffer.data(), static_cast<std::uint16_t>(kName - 2 + buffer[kNameLength] + 1));
}

void ReadPropertyRequest::Build(NetWareBuffer& buffer, std::uint16_t type, std::string_view name,
                                std::uint8_t segment, std::string_view property) {
    buffer.fill(0);
    buffer[kSubfunction] = kReadPropertyValue;
    WriteBigEndian16(buffer.data() + kObjectType, type);
    std::uint8_t nameLength = PutName(buffer.data() + kName, name, 47);
    buffer[kNameLength] = nameLength;
    std::size_t at = kName + nameLength;
    buffer[at++] = segment;
    // The property name goes one byte further on, leaving room for its length, which is known only
    // after the copy. With a three-letter name and a two-letter property, the segment is at 9, the
    // length at 10, the text at 11..12, and the buffer length is 13 - 2 = 11.
    std::uint8_t propertyLength = PutName(buffer.data() + at + 1, property, 15);
    buffer[at++] = propertyLength;
    at += propertyLength;
    SetBufferLength(buffer.data(), static_cast<std::uint16_t>(at - 2));
}

void ConnectionRequest::Build(NetWareBuffer& buffer, std::uint8_t subfunction, std::uint8_t connection) {
    buffer.fill(0);
    buffer[kSubfunction] = subfunction;
    buffer[kConnection] = connection;
    // Counts the subfunction and connection bytes.
    SetBufferLength(buffer.data(), 2);
}

}  // namespace qm::ncp
