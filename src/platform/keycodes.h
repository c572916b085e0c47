#pragma once
// The codes of the keys the program reads (LastKey): a plain key is its character code, an
// extended key (LastKeyExtended) its scan code, as the keyboard buffer holds them.
#include <cstdint>

namespace qm::key {

// Plain keys.
inline constexpr std::uint8_t Backspace = 8, Tab = 9, Enter = 13, Esc = 27, Space = 32;

// Extended keys.
inline constexpr std::uint8_t ShiftTab = 15;
inline constexpr std::uint8_t F1 = 59, F2 = 60, F3 = 61, F4 = 62, F5 = 63, F6 = 64, F7 = 65, F8 = 66, F9 = 67,
                              F10 = 68;
inline constexpr std::uint8_t Home = 71, Up = 72, PgUp = 73, Left = 75, Right = 77, End = 79, Down = 80,
                              PgDn = 81, Ins = 82, Del = 83;
inline constexpr std::uint8_t ShiftF1 = 84, ShiftF6 = 89, ShiftF10 = 93;

}  // namespace qm::key
