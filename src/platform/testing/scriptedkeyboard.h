#pragma once
// A keyboard that plays a script: keys, and pauses of virtual time between them.
// When the program waits for a key after the script has ended, the keyboard throws
// KeyScriptEnded, which ends the screen under test.
#include <cstdint>
#include <deque>
#include <stdexcept>
#include <string_view>

#include "platform/keyboard.h"
#include "platform/keycodes.h"
#include "platform/testing/virtualclock.h"

namespace qm {

struct KeyScriptEnded : std::runtime_error {
    KeyScriptEnded() : std::runtime_error("the key script has ended while the program waits for a key") {}
};

class ScriptedKeyboard final : public Keyboard {
public:
    explicit ScriptedKeyboard(VirtualClock& clock) : clock_(clock) {}

    // Queues plain characters (Enter is "\r", Esc "\x1b", Backspace "\b", Tab "\t").
    ScriptedKeyboard& Type(std::string_view text);
    ScriptedKeyboard& Key(std::uint8_t character);
    // Queues an extended key (0, then its scan code).
    ScriptedKeyboard& Extended(std::uint8_t scanCode);
    // Queues a pause: the next key becomes available only after ms of virtual time.
    ScriptedKeyboard& After(std::uint32_t ms);

    bool KeyWaiting() override;
    std::uint8_t ReadKey() override;
    void WaitForKey(std::uint32_t maxMs) override;

    bool Finished() const { return items_.empty(); }
    // How many waits found the script ended (the last one throws).
    int waitsAfterEnd = 0;
    // How many waits there were: the wake-ups of an idle program.
    int waits = 0;

private:
    struct Item {
        bool isPause;
        std::uint8_t byte;
        std::uint64_t pauseMs;
    };
    void StartPauseIfDue();

    VirtualClock& clock_;
    std::deque<Item> items_;
    std::uint64_t pauseUntil_ = 0;
    bool pausing_ = false;
};

}  // namespace qm
