#pragma once
// The PC speaker.
#include <cstdint>

namespace qm {

class Speaker {
public:
    virtual ~Speaker() = default;
    virtual void Tone(std::uint16_t hertz) = 0;
    virtual void Off() = 0;
};

}  // namespace qm
