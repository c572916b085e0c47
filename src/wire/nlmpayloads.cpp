/*
 * Maps request codes to chunk counts and packs the connect reply into a fixed array whose unused
 * end stays zero.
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
        // A zero inside a description would end the text early for the reader.
        if (d.find_first_of(",;") != std::string::npos || d.find('\0') != std::string::npos) continue;
        // Stops at the first one too long, without trying shorter ones behind it. With "SECRET"
        // and the marker the tail is 1 + 6 + 1 + 8 = 16, leaving 2028 bytes for the list.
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

}  // namespace qm::nlm
