// Packed lines: any bytes unpack within a text; a line packs and unpacks to itself
// whenever its packed form fits in a text.
#include <algorithm>
#include <cstdint>

#include "files/textutils.h"
#include "fuzzinput.h"

using namespace qm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = fuzz::AsText(data, size);
    const Text unpacked = UnpackRuns(input);
    fuzz::Require(unpacked.Length() <= Text::kCapacity);

    const Text packed = PackRuns(input);
    // A packed form shorter than a whole text holds every byte of the line.
    if (packed.Length() < Text::kCapacity) {
        const auto whole = input.substr(0, std::min(input.size(), Text::kCapacity));
        fuzz::Require(UnpackRuns(packed.View()).View() == whole);
    }
    return 0;
}
