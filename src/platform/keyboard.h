#pragma once
// The keyboard buffer: a key is its character, or 0 followed by its scan code.
#include <cstdint>

namespace qm {

class Keyboard {
public:
    virtual ~Keyboard() = default;
    virtual bool KeyWaiting() = 0;
    // Takes the next byte of the buffer; an extended key gives 0 and then its scan code.
    // Only called when a key is waiting.
    virtual std::uint8_t ReadKey() = 0;
    // Sleeps until a key is waiting or at most maxMs have passed.
    virtual void WaitForKey(std::uint32_t maxMs) = 0;
};

}  // namespace qm
