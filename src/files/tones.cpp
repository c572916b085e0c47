#include "files/tones.h"

#include <algorithm>
#include <cmath>

namespace qm {

void Tones::Beep() {
    // The short high tone and its switch-off make the click in front of the beep.
    speaker_.Tone(25000);
    speaker_.Off();
    speaker_.Tone(840);
    clock_.Pause(250);
    speaker_.Off();
}

void Tones::FallingSweep() {
    SoundSweep(15000, 700, 0.9);
    speaker_.Off();
}

void Tones::RisingSweep() {
    SoundSweep(700, 15000, 1.1);
    speaker_.Off();
}

void Tones::SoundSweep(std::uint16_t from, std::uint16_t to, double factor) {
    const bool rising = from < to;
    double f = from;
    for (;;) {
        clock_.Pause(1);
        const double previous = f;
        f *= factor;
        speaker_.Tone(static_cast<std::uint16_t>(std::clamp(std::round(f), 0.0, 65535.0)));
        if (rising ? f > to : f < to) break;
        // A factor that does not carry f towards `to` (1, or a rise from 0) would sweep forever.
        if (rising ? !(f > previous) : !(f < previous)) break;
    }
}

}  // namespace qm
