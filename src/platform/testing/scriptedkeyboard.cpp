/*
 * Plays queued keys and pauses against the virtual clock. A pause starts when a query finds it at
 * the front of the queue, not when it was queued, and the keys behind it stay hidden until the
 * clock reaches its end. WaitForKey advances that clock itself, so a waiting program moves the
 * script on.
 */
#include "platform/testing/scriptedkeyboard.h"

namespace qm {

ScriptedKeyboard& ScriptedKeyboard::Type(std::string_view text) {
    for (char c : text) Key(static_cast<std::uint8_t>(c));
    return *this;
}

ScriptedKeyboard& ScriptedKeyboard::Key(std::uint8_t character) {
    items_.push_back({false, character, 0});
    return *this;
}

ScriptedKeyboard& ScriptedKeyboard::Extended(std::uint8_t scanCode) {
    Key(0);
    return Key(scanCode);
}

ScriptedKeyboard& ScriptedKeyboard::After(std::uint32_t ms) {
    items_.push_back({true, 0, ms});
    return *this;
}

void ScriptedKeyboard::StartPauseIfDue() {
    while (!pausing_ && !items_.empty() && items_.front().isPause) {
        pauseUntil_ = clock_.Milliseconds() + items_.front().pauseMs;
        pausing_ = true;
        items_.pop_front();
    }
    if (pausing_ && clock_.Milliseconds() >= pauseUntil_) {
        pausing_ = false;
        // Pauses in a row run one after another, the next one starting at the present time.
        StartPauseIfDue();
    }
}

bool ScriptedKeyboard::KeyWaiting() {
    StartPauseIfDue();
    return !pausing_ && !items_.empty();
}

std::uint8_t ScriptedKeyboard::ReadKey() {
    if (!KeyWaiting()) throw KeyScriptEnded();
    std::uint8_t b = items_.front().byte;
    items_.pop_front();
    return b;
}

void ScriptedKeyboard::WaitForKey(std::uint32_t maxMs) {
    ++waits;
    if (KeyWaiting()) return;
    // No key and no running pause means that the queue is empty.
    if (!pausing_) {
        ++waitsAfterEnd;
        throw KeyScriptEnded();
    }
    std::uint64_t now = clock_.Milliseconds();
    std::uint64_t step = pauseUntil_ > now ? pauseUntil_ - now : 0;
    if (step > maxMs) step = maxMs;
    // A 500 ms pause with maxMs 200 takes steps of 200, 200 and 100. At least 1 ms passes even
    // when maxMs is 0.
    clock_.Advance(step == 0 ? 1 : step);
}

}  // namespace qm
