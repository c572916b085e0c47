#pragma once
// IO, the key part: the one key wait of every screen (keys and mouse actions become
// LastKey), flushing, bounded waits, key sets, the cursor and the mouse pointer, and
// the IO module's start-up.
#include <cstdint>
#include <functional>
#include <string>

#include "files/sharedstate.h"
#include "files/startuptrace.h"
#include "files/tones.h"
#include "platform/platform.h"
#include "toolkit/calendar.h"
#include "toolkit/colors.h"
#include "toolkit/windows.h"
#include "wire/datetime.h"

namespace qm {

class Input {
public:
    // programFile: the program's full DOS file name, printed by /PROGRAM.
    Input(Platform& platform, SharedState& shared, Colors& colors, Windows& windows, Calendar& calendar,
          Tones& tones, StartupTrace& trace, std::string programFile);

    // fillButtonCaptions: the boxes module's part of the start-up.
    void Startup(const std::function<void()>& fillButtonCaptions = {});

    void GetKey();
    void FlushKeys();
    void FlushAndGetKey();
    bool GetKeyWithin(std::uint16_t minutes);
    bool KeyInSets(const CodeSet& plainSet, const CodeSet& extendedSet) const;

    void HideCursor();
    void ShowCursor();
    void MousePointerShow();
    void MousePointerHide();

    DateTime LastKeyTime;
    bool MousePresent = false;
    // The adapter can make the cursor invisible by its shape; a terminal can.
    bool CanHideCursorShape = true;

    // The longest a key wait sleeps between two mouse polls.
    static constexpr std::uint32_t kMousePollMs = 25;

private:
    struct MousePoll {
        bool placed = true;
        int band = 0;
        bool right = false, left = false, middle = false;
    };
    MousePoll ReadMouse();
    // Applies the mouse rules; true when a mouse action ended the wait.
    bool PollMouse(bool withMovement);
    std::uint32_t WaitSlice() const;
    void ReadKeyIntoLastKey();
    void SleepUntilSomethingDue();

    Platform& platform_;
    SharedState& shared_;
    Colors& colors_;
    Windows& windows_;
    Calendar& calendar_;
    Tones& tones_;
    StartupTrace& trace_;
    std::string programFile_;
    MousePoll previous_;
    std::uint8_t startCursorStart_ = 6, startCursorEnd_ = 7;
};

}  // namespace qm
