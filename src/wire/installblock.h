#pragma once
// The console's settings block: 512 bytes that stand for the first 512 bytes of the
// program file (the host file QMCONSOL.SET in the program directory). qmsetup writes it;
// the console reads its colours, language letter, option bits and default switches.
// Every byte that no field names stays 0.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qm {

struct InstallBlock {
    static constexpr std::size_t kSize = 512;

    // Offsets of the fields.
    static constexpr std::size_t kColorMarker = 0x040;      // "COL" when colours follow
    static constexpr std::size_t kColors = 0x043;           // ColorTable entries 1..27
    static constexpr std::size_t kColorCount = 27;
    static constexpr std::size_t kLanguage = 0x05E;         // the language letter
    static constexpr std::size_t kOptionBits = 0x091;       // 32-bit little-endian
    static constexpr std::size_t kDefaultSwitches = 0x0F0;
    static constexpr std::size_t kSwitchesCheck = 0x0F1;    // complement of the byte before
    static constexpr std::size_t kFastDelays = 0x0FD;       // non-zero: fast delays

    // Bits of the default switches and of the option bits.
    static constexpr std::uint8_t kBlackAndWhite = 0x01;    // as /W
    static constexpr std::uint8_t kNoWindowSound = 0x02;    // as /S
    static constexpr std::uint32_t kAllowQuietSharing = 0x01;  // /L0 is honoured

    std::array<std::uint8_t, kSize> bytes{};

    // A block read from a file: a short or missing file is a block of zeros.
    static InstallBlock FromBytes(std::string_view data);

    // The ten letters a block may name: A, E, F, G, H, I, P, R, S, U.
    static bool IsLanguageLetter(char letter);

    bool HasColors() const;
    // Entry 1..27 of the colour table.
    std::uint8_t Color(std::size_t entry) const { return bytes[kColors + entry - 1]; }
    // Writes the marker and the 27 colours.
    void SetColors(const std::array<std::uint8_t, kColorCount>& colors);

    char Language() const { return static_cast<char>(bytes[kLanguage]); }
    void SetLanguage(char letter) { bytes[kLanguage] = static_cast<std::uint8_t>(letter); }

    std::uint32_t OptionBits() const;
    void SetOptionBits(std::uint32_t bits);

    // The default switches count only when their check byte matches.
    bool DefaultSwitchesValid() const;
    std::uint8_t DefaultSwitches() const { return bytes[kDefaultSwitches]; }
    void SetDefaultSwitches(std::uint8_t switches);

    bool FastDelays() const { return bytes[kFastDelays] != 0; }
    void SetFastDelays(bool on) { bytes[kFastDelays] = on ? 1 : 0; }
};

}  // namespace qm
