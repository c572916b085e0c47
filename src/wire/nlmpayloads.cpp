/*
 * Turns the NLM's answers into bytes and, for a result, back into a JobResult. Both builders start
 * from a zeroed array, so what they don't write travels as zeros. BuildResultReply and
 * ParseResultReply share the offsets in ResultReply, so a field that changes its width or order
 * must change in both.
 */
#include "wire/nlmpayloads.h"

#include <algorithm>
#include <cstring>

namespace qm::nlm {

std::size_t ChunksForCode(std::uint8_t code) {
    switch (code) {
    case kSubmit: return 3;
    case kConnect: return 4;
    default: return 1;
    }
}

std::array<std::uint8_t, kConnectReplySize> BuildConnectReply(const std::vector<std::string>& activeDescriptions,
                                                               std::string_view password, bool accessMonitoring) {
    std::array<std::uint8_t, kConnectReplySize> reply{};
    // What must always fit behind the list: ";", the password, its zero and the marker.
    const std::size_t tail = 1 + password.size() + 1 + (accessMonitoring ? kAccessMonitoringMarker.size() : 0);
    std::string text;
    for (const auto& d : activeDescriptions) {
        if (d.find_first_of(",;") != std::string::npos || d.find('\0') != std::string::npos) continue;
        // A password of 6 characters with the marker on gives a tail of 1 + 6 + 1 + 8 = 16, which
        // leaves 2028 bytes for descriptions and their commas. The first one that doesn't fit ends
        // the list, even if a shorter one follows.
        if (text.size() + d.size() + 1 + tail > kConnectReplySize) break;
        text += d;
        text += ',';
    }
    text += ';';
    text += password;
    text += '\0';
    if (accessMonitoring) text += kAccessMonitoringMarker;
    std::memcpy(reply.data(), text.data(), std::min(text.size(), reply.size()));
    return reply;
}

ResultReplyBytes BuildResultReply(const JobResult& result, const std::uint8_t* requestFirst74) {
    ResultReplyBytes reply{};
    // The code's offset doubles as the length of the echo, so a caller must pass at least 74
    // readable bytes; null leaves them zero.
    if (requestFirst74 != nullptr) std::memcpy(reply.data(), requestFirst74, ResultReply::kResultCode);
    std::uint8_t* p = reply.data();
    WriteLittle16(p + ResultReply::kResultCode, result.code);
    const DateTime& f = result.finished;
    const std::uint16_t words[6] = {f.year, f.month, f.day, f.hour, f.minute, f.second};
    // Six words from 76 on end at 88, where the scanned count begins.
    for (int i = 0; i < 6; ++i) WriteLittle16(p + ResultReply::kFinished + 2 * i, words[i]);
    WriteLittle32(p + ResultReply::kFilesScanned, result.filesScanned);
    WriteLittle32(p + ResultReply::kVirusesFound, result.virusesFound);
    WriteLittle32(p + ResultReply::kFilesLeft, result.filesLeft);
    return reply;
}

JobResult ParseResultReply(std::span<const std::uint8_t, kChunkSize> reply) {
    const std::uint8_t* p = reply.data();
    JobResult r;
    r.code = ReadLittle16(p + ResultReply::kResultCode);
    const std::uint8_t* f = p + ResultReply::kFinished;
    // Same order as words in BuildResultReply.
    r.finished = DateTime{ReadLittle16(f),     ReadLittle16(f + 2), ReadLittle16(f + 4),
                          ReadLittle16(f + 6), ReadLittle16(f + 8), ReadLittle16(f + 10)};
    r.filesScanned = ReadLittle32(p + ResultReply::kFilesScanned);
    r.virusesFound = ReadLittle32(p + ResultReply::kVirusesFound);
    r.filesLeft = ReadLittle32(p + ResultReply::kFilesLeft);
    return r;
}

}  // namespace qm::nlm
