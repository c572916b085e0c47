/*
 * Measures its second from the first line after the last one ran out, not by the clock; Admit
 * flushes the old count before it moves the start that Flush measures against.
 */
#include "server/protocol/dropmessages.h"

namespace qm::server {

bool DropMessages::Admit(std::int64_t nowMs) {
    Flush(nowMs);
    if (!started_ || nowMs - secondStartMs_ >= 1000) {
        started_ = true;
        secondStartMs_ = nowMs;
        written_ = 0;
    }
    if (written_ < kLinesPerSecond) {
        ++written_;
        return true;
    }
    ++counted_;
    return false;
}

void DropMessages::Flush(std::int64_t nowMs) {
    if (counted_ == 0 || nowMs - secondStartMs_ < 1000) return;
    log_(std::to_string(counted_) + " more " + what_ + " in that second were not logged one by one");
    counted_ = 0;
}

}  // namespace qm::server
