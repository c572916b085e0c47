#pragma once
// qmsetup: builds the console's 512-byte settings block from the command line and
// writes it to QMCONSOL.SET.
#include <array>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "wire/installblock.h"

namespace qm {

// The names of colour table entries 1..27, in the order of the block.
extern const std::array<std::string_view, InstallBlock::kColorCount> kSetupColorNames;
// The colour set's values of entries 1..27: what an entry not given gets.
extern const std::array<std::uint8_t, InstallBlock::kColorCount> kSetupDefaultColors;

// Runs qmsetup with these arguments (without the program name); the block goes to
// --output or to QMCONSOL.SET in programDirectory. Returns the exit status: 0 done,
// 1 the file could not be written, 2 a wrong command line.
int RunSetup(const std::vector<std::string>& arguments, const std::string& programDirectory, std::ostream& out,
             std::ostream& err);

}  // namespace qm
