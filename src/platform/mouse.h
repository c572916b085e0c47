#pragma once
// The mouse driver, in the 640 x 200 coordinate space of an 80 x 25 text screen
// (x = 8 x column, y = 8 x row, both from 0).
#include <cstdint>

namespace qm {

struct MouseState {
    // False while the driver does not know where the pointer is: a terminal tells only
    // when the pointer moves, so after a reset the first movement places it.
    bool placed = true;
    bool left = false;
    bool right = false;
    bool middle = false;
    int x = 0;
    int y = 0;
};

class Mouse {
public:
    virtual ~Mouse() = default;
    // Resets the driver; true when a mouse is present.
    virtual bool Reset() = 0;
    virtual MouseState Read() = 0;
    virtual void ShowPointer() = 0;
    virtual void HidePointer() = 0;
};

}  // namespace qm
