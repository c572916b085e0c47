#pragma once
// What the screens are made with: the toolkit modules they draw through and read keys
// through. The list windows, the boxes, the help viewer and the console's screens all
// take it, with the modules of their own beside it.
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
