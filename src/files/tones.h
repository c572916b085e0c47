#pragma once
// The speaker tones of UTILS: Beep and the two sweeps.
#include <cstdint>

#include "platform/clock.h"
#include "platform/speaker.h"

namespace qm {

class Tones {
public:
    Tones(Speaker& speaker, Clock& clock) : speaker_(speaker), clock_(clock) {}
    void Beep();
    void FallingSweep();
    void RisingSweep();
    void SoundSweep(std::uint16_t from, std::uint16_t to, double factor);

private:
    Speaker& speaker_;
    Clock& clock_;
};

}  // namespace qm
