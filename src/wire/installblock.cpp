/*
 * Reads and writes settings in place in one byte array. The colour marker and the switches'
 * complement are written along with the data they vouch for, so a zeroed block reports no colours
 * and no valid switches.
 */
#include "wire/installblock.h"

#include <algorithm>

namespace qm {

InstallBlock InstallBlock::FromBytes(std::string_view data) {
    InstallBlock block;
    // A longer input gives its first 512 bytes; a shorter one is not copied even in part.
    if (data.size() >= kSize) std::copy_n(data.begin(), kSize, block.bytes.begin());
    return block;
}

bool InstallBlock::IsLanguageLetter(char letter) {
    return std::string_view("AEFGHIPRSU").find(letter) != std::string_view::npos && letter != '\0';
}

bool InstallBlock::HasColors() const {
    return bytes[kColorMarker] == 'C' && bytes[kColorMarker + 1] == 'O' && bytes[kColorMarker + 2] == 'L';
}

void InstallBlock::SetColors(const std::array<std::uint8_t, kColorCount>& colors) {
    bytes[kColorMarker] = 'C';
    bytes[kColorMarker + 1] = 'O';
    bytes[kColorMarker + 2] = 'L';
    std::copy(colors.begin(), colors.end(), bytes.begin() + kColors);
}

std::uint32_t InstallBlock::OptionBits() const {
    std::uint32_t v = 0;
    // Starts at the highest byte: 01 02 00 00 gives 0201h.
    for (int i = 3; i >= 0; --i) v = (v << 8) | bytes[kOptionBits + static_cast<std::size_t>(i)];
    return v;
}

void InstallBlock::SetOptionBits(std::uint32_t bits) {
    for (std::size_t i = 0; i < 4; ++i) bytes[kOptionBits + i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

bool InstallBlock::DefaultSwitchesValid() const {
    // The cast is needed because ~ works on an int, whose high bits would never match a byte.
    return bytes[kSwitchesCheck] == static_cast<std::uint8_t>(~bytes[kDefaultSwitches]);
}

void InstallBlock::SetDefaultSwitches(std::uint8_t switches) {
    bytes[kDefaultSwitches] = switches;
    bytes[kSwitchesCheck] = static_cast<std::uint8_t>(~switches);
}

}  // namespace qm
