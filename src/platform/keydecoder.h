#pragma once
// Turns the bytes a terminal sends into the keyboard buffer's keys (a character, or 0
// and a scan code) and into mouse reports. It knows the escape sequences of the xterm
// family, the Linux console and rxvt, and the SGR and X10 mouse reports. A lone Esc is
// ambiguous until the next byte or a short silence, so it waits as a pending sequence
// until Expire is called.
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace qm {

// One mouse report: the cell (0-based) and what changed there.
struct MouseReport {
    enum Kind : std::uint8_t { kPress, kRelease, kMotion };
    Kind kind = kMotion;
    int button = 0;  // 0 left, 1 middle, 2 right; -1 when a release does not say which
    int column = 0;
    int row = 0;
};

class KeyDecoder {
public:
    // Input that is not ASCII arrives as UTF-8 and is mapped back through the code page.
    void SetCodePage(int codePage) { codePage_ = codePage; }
    void SetUtf8(bool utf8) { utf8_ = utf8; }

    void Feed(std::uint8_t byte);
    void Feed(const std::string& bytes) {
        for (char c : bytes) Feed(static_cast<std::uint8_t>(c));
    }
    // True while an escape sequence or a UTF-8 character is incomplete.
    bool Pending() const { return !pending_.empty(); }
    // The silence after a pending Esc has lasted long enough: the Esc is a key of its own,
    // and what followed it is read again as ordinary input.
    void Expire();

    // The keys decoded so far, as keyboard buffer bytes.
    std::deque<std::uint8_t> keys;
    std::deque<MouseReport> mouse;

private:
    void FeedPlain(std::uint8_t byte);
    bool TryCompleteEscape();  // true when pending_ was consumed
    void FinishCsi(const std::string& params, char final);
    void Extended(std::uint8_t scanCode);

    std::string pending_;
    int codePage_ = 437;
    bool utf8_ = true;
};

}  // namespace qm
