// The help file VERAZ.HLP as the viewer reads it: the index word of a topic and the
// topic's lines, for several topics (the first two bytes of the input pick one of them).
#include <cstdint>
#include <vector>

#include "fuzzinput.h"
#include "toolkit/helptopic.h"

using namespace qm;

namespace {

void ReadTopic(const std::vector<std::uint8_t>& file, std::uint16_t topic) {
    const auto lines = HelpTopicLines(file, topic);
    fuzz::Require(lines.size() <= kHelpBoxMaxLines);
    for (const auto& line : lines) {
        fuzz::Require(line.Length() == lines.front().Length());
        fuzz::Require(line.Length() >= 1 && line[0] == ' ');
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> file(data, data + size);
    const std::uint16_t picked = size >= 2 ? static_cast<std::uint16_t>(data[0] | data[1] << 8) : 0;
    for (std::uint16_t topic : {std::uint16_t{0}, std::uint16_t{1}, std::uint16_t{2}, std::uint16_t{7},
                                std::uint16_t{100}, std::uint16_t{0xFFFF}, picked})
        ReadTopic(file, topic);
    return 0;
}
