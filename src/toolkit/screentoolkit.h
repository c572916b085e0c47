#pragma once
// What the screens are made with: the toolkit modules they draw through and read keys
// through. Every screen holds it as one reference (ui_), with the modules of its own
// beside it; the Console makes the one bundle, and it outlives them all.
#include "files/sharedstate.h"
#include "platform/platform.h"
#include "toolkit/colors.h"
#include "toolkit/hotkeybar.h"
#include "toolkit/input.h"
#include "toolkit/windows.h"

namespace qm {

struct ScreenToolkit {
    Platform& platform;
    SharedState& shared;
    Colors& colors;
    Windows& windows;
    Input& input;
    HotKeyBar& hotKeys;
};

}  // namespace qm
