#pragma once
// A mouse for tests: the test sets its state; reads return it. Absent until present = true.
#include <vector>

#include "platform/mouse.h"

namespace qm {

class ScriptedMouse final : public Mouse {
public:
    bool Reset() override {
        ++resets;
        return present;
    }
    MouseState Read() override {
        ++reads;
        if (!queued.empty()) {
            state = queued.front();
            queued.erase(queued.begin());
        }
        return state;
    }
    void ShowPointer() override { ++shows; }
    void HidePointer() override { ++hides; }

    bool present = false;
    MouseState state;
    // States handed out one per read, before falling back to `state`.
    std::vector<MouseState> queued;
    int resets = 0, reads = 0, shows = 0, hides = 0;
};

}  // namespace qm
