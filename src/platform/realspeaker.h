#pragma once
#include <functional>

#include "platform/speaker.h"

namespace qm {

// A terminal has no speaker: the tones are silent (their durations are kept by the
// callers' pauses), and the 840 Hz beep tone rings the terminal bell once.
class RealSpeaker final : public Speaker {
public:
    explicit RealSpeaker(std::function<void()> ringBell) : ringBell_(std::move(ringBell)) {}
    void Tone(std::uint16_t hertz) override {
        if (hertz == kBeepHertz && ringBell_) ringBell_();
    }
    void Off() override {}

    static constexpr std::uint16_t kBeepHertz = 840;

private:
    std::function<void()> ringBell_;
};

}  // namespace qm
