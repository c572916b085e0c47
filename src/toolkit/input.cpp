/*
 * Turns keyboard and mouse into one stream of key codes, left in the shared LastKey,
 * LastKeyExtended and CancelFlag. GetKey and GetKeyWithin loop until a key is waiting or the mouse
 * has produced one, drawing the clock and sleeping in short slices between passes. Mouse buttons
 * and vertical movement are translated by comparing each poll with the previous one. Startup comes
 * first, since it saves the cursor shape, finds the mouse and sets the time from which the idle
 * limit is counted.
 */
#include "toolkit/input.h"

#include <algorithm>

#include "platform/keycodes.h"
#include "platform/programexit.h"
#include "wire/uppercase.h"

namespace qm {
namespace {


}  // namespace

Input::Input(Platform& platform, SharedState& shared, Colors& colors, Windows& windows, Calendar& calendar,
             Tones& tones, StartupTrace& trace, std::string programFile)
    : platform_(platform),
      shared_(shared),
      colors_(colors),
      windows_(windows),
      calendar_(calendar),
      tones_(tones),
      trace_(trace),
      programFile_(std::move(programFile)) {}

void Input::Startup(const std::function<void()>& fillButtonCaptions) {
    trace_.Begin("IO");
    shared_.IgnoredIoErrors.reset();
    // Remembered for ShowCursor, which puts this shape back on a colour display.
    startCursorStart_ = platform_.page.cursorStart;
    startCursorEnd_ = platform_.page.cursorEnd;
    // Ctrl-Break needs no switching off: the terminal's keys are raw.
    LastKeyTime = calendar_.Now;
    if (fillButtonCaptions) fillButtonCaptions();
    MousePresent = false;
    // Only the first argument is looked at, in either case of letters, so /NOMOUSE in second place
    // has no effect.
    const auto& arguments = platform_.environment.Arguments();
    const std::string first = arguments.empty() ? std::string() : UpperAscii(arguments.front());
    if (first != "/NOMOUSE") {
        MousePresent = platform_.mouse.Reset();
        // Takes the present state as the starting point, so a button already held down is not
        // taken for a new press.
        if (MousePresent) previous_ = ReadMouse();
    }
    // Prints the program's file name, beeps, pauses for a second and ends the program with code 0.
    if (first == "/PROGRAM") {
        platform_.out.Write("\n");
        platform_.out.Write(programFile_);
        platform_.out.Write("\n");
        tones_.Beep();
        colors_.Pause(1000);
        EndProgram(0);
    }
    trace_.Done();
}

// Divides the vertical position into bands of 32 units: y 95 lies in band 2 and y 96 in band 3.
// PollMouse reports movement by whole bands, so small shifts are ignored.
Input::MousePoll Input::ReadMouse() {
    const MouseState s = platform_.mouse.Read();
    return MousePoll{s.placed, s.y / 32, s.right, s.left, s.middle};
}

// Returns true when it has stored a key in LastKey. A button counts at the moment it goes down, so
// holding it gives a single key. Movement is checked last and overrides a button pressed in the
// same poll.
bool Input::PollMouse(bool withMovement) {
    const MousePoll now = ReadMouse();
    bool action = false;
    // Later rules override earlier ones: right and left together give Enter.
    if (now.right && !previous_.right) {
        shared_.LastKey = key::Esc;
        shared_.LastKeyExtended = false;
        action = true;
    }
    if (now.left && !previous_.left) {
        shared_.LastKey = key::Enter;
        shared_.LastKeyExtended = false;
        action = true;
    }
    if (now.middle && !previous_.middle) {
        shared_.LastKey = key::Space;
        shared_.LastKeyExtended = false;
        action = true;
    }
    if (withMovement) {
        // A terminal cannot move the user's pointer back to the middle, so the band
        // remembered is always the one the pointer is in; where the pointer was not known
        // before, its first report only places it.
        if (previous_.placed && now.placed && now.band < previous_.band) {
            shared_.LastKey = key::Up;
            shared_.LastKeyExtended = true;
            action = true;
        }
        if (previous_.placed && now.placed && now.band > previous_.band) {
            shared_.LastKey = key::Down;
            shared_.LastKeyExtended = true;
            action = true;
        }
        previous_ = now;
    } else {
        // Only the buttons are updated. The old band stays, so movement made meanwhile is still
        // noticed by the next poll that asks for it.
        previous_.right = now.right;
        previous_.left = now.left;
        previous_.middle = now.middle;
    }
    return action;
}

// The longest sleep before the wait loop must look round again, at most a second. With the clock
// on and 37 hundredths gone, 630 ms remain until the next second; a mouse that needs polling may
// shorten this further.
std::uint32_t Input::WaitSlice() const {
    std::uint32_t slice = 1000;
    if (windows_.ClockOn) {
        // Wake for the clock's next second.
        const ClockReading r = platform_.clock.Now();
        slice = std::max<std::uint32_t>(1, 1000u - r.hundredths * 10u);
    }
    // A mouse whose reports end the wait by themselves needs no polling.
    if (MousePresent && !platform_.mouse.ReportsEndKeyWaits()) slice = std::min(slice, kMousePollMs);
    return slice;
}

void Input::SleepUntilSomethingDue() {
    // The page is shown before blocking, or changes drawn since the last presentation would stay
    // unseen during the sleep.
    platform_.display.Present(platform_.page);
    platform_.keyboard.WaitForKey(WaitSlice());
}

// A first byte of 0 announces an extended key, whose code is the second byte. The extended flag is
// only ever set here, so callers must clear it beforehand.
void Input::ReadKeyIntoLastKey() {
    shared_.LastKey = platform_.keyboard.ReadKey();
    if (shared_.LastKey == 0) {
        shared_.LastKeyExtended = true;
        shared_.LastKey = platform_.keyboard.ReadKey();
    }
}

// Waits without a time limit. If a key is already waiting, the loop is skipped and neither the
// clock nor the mouse is looked at.
void Input::GetKey() {
    shared_.LastKeyExtended = false;
    shared_.CancelFlag = false;
    calendar_.ReadNow();
    bool mouseAction = false;
    // Each pass after the first sleeps first, so that the clock and Now are fresh when
    // the key arrives.
    for (bool first = true; !platform_.keyboard.KeyWaiting() && !mouseAction; first = false) {
        if (!first) SleepUntilSomethingDue();
        windows_.ShowClock();
        if (MousePresent) mouseAction = PollMouse(true);
        calendar_.ReadNow();
    }
    // A mouse action has already filled LastKey; reading the keyboard as well would replace it.
    if (!mouseAction) ReadKeyIntoLastKey();
    LastKeyTime = calendar_.Now;
    // Holds for a right click too, which arrives as a plain Esc. An extended key with the same
    // code does not cancel.
    if (!shared_.LastKeyExtended && shared_.LastKey == key::Esc) shared_.CancelFlag = true;
}

// Empties the queue byte by byte, so both halves of an extended key go.
void Input::FlushKeys() {
    while (platform_.keyboard.KeyWaiting()) platform_.keyboard.ReadKey();
}

void Input::FlushAndGetKey() {
    FlushKeys();
    GetKey();
}

// Like GetKey, but gives up with false once the user has been idle too long, leaving LastKey as it
// was and CancelFlag clear. A limit of 0 means no limit. Mouse movement does not count as a key
// here, only the buttons do.
bool Input::GetKeyWithin(std::uint16_t minutes) {
    shared_.LastKeyExtended = false;
    shared_.CancelFlag = false;
    bool mouseAction = false;
    for (bool first = true; !platform_.keyboard.KeyWaiting() && !mouseAction; first = false) {
        if (!first) SleepUntilSomethingDue();
        windows_.ShowClock();
        if (minutes > 0) {
            // Minutes of the day only: a wait across midnight ends at once.
            const DateTime& now = calendar_.Now;
            // Counted from the last key, not from this call. With the last key at 10:58:30 and a
            // limit of 3 minutes, 11:01:30 gives 180 seconds and still waits, while 11:01:31 gives
            // 181 and ends the wait.
            const auto elapsed = static_cast<std::uint16_t>(
                ((now.hour * 60 + now.minute) - (LastKeyTime.hour * 60 + LastKeyTime.minute)) * 60 +
                (now.second - LastKeyTime.second));
            if (elapsed > static_cast<std::uint32_t>(minutes) * 60) return false;
        }
        if (MousePresent) mouseAction = PollMouse(false);
    }
    if (!mouseAction) ReadKeyIntoLastKey();
    LastKeyTime = calendar_.Now;
    if (!shared_.LastKeyExtended && shared_.LastKey == key::Esc) shared_.CancelFlag = true;
    return true;
}

// Plain and extended keys share the same code numbers, so the flag decides which set is consulted.
bool Input::KeyInSets(const CodeSet& plainSet, const CodeSet& extendedSet) const {
    return shared_.LastKeyExtended ? extendedSet.test(shared_.LastKey) : plainSet.test(shared_.LastKey);
}

// Where the shape cannot be changed, moving the cursor to column 81, one past the last, has to be
// enough.
void Input::HideCursor() {
    if (CanHideCursorShape) {
        platform_.page.cursorStart = 0x20;
        platform_.page.cursorEnd = 0;
    }
    windows_.PlaceCursor(81, 25);
}

// Restores the shape but not the position, which HideCursor moved off the screen; the caller has
// to place the cursor again. The colour branch needs the values saved by Startup.
void Input::ShowCursor() {
    if (colors_.MonochromeDisplay) {
        platform_.page.cursorStart = 12;
        platform_.page.cursorEnd = 13;
    } else {
        platform_.page.cursorStart = startCursorStart_;
        platform_.page.cursorEnd = startCursorEnd_;
    }
}

void Input::MousePointerShow() { platform_.mouse.ShowPointer(); }
void Input::MousePointerHide() { platform_.mouse.HidePointer(); }

}  // namespace qm
