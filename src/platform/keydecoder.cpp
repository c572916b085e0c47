#include "platform/keydecoder.h"

#include "platform/codepages.h"
#include "platform/keycodes.h"

namespace qm {
namespace {

// A sequence longer than this is garbage; it is dropped rather than held forever.
constexpr std::size_t kLongestSequence = 32;

std::vector<int> Numbers(const std::string& params) {
    std::vector<int> numbers{0};
    for (char c : params) {
        if (c >= '0' && c <= '9') {
            if (numbers.back() < 100000) numbers.back() = numbers.back() * 10 + (c - '0');
        } else if (c == ';' || c == ':') {
            numbers.push_back(0);
        }
    }
    return numbers;
}

// The function key number (1..10) of a "CSI n ~" code, 0 for none.
int FunctionKeyOfTilde(int n) {
    if (n >= 11 && n <= 15) return n - 10;
    if (n >= 17 && n <= 21) return n - 11;
    return 0;
}

// rxvt sends Shift-F1..Shift-F10 as codes of their own.
int ShiftedFunctionKeyOfTilde(int n) {
    switch (n) {
        case 23: return 1;
        case 24: return 2;
        case 25: return 3;
        case 26: return 4;
        case 28: return 5;
        case 29: return 6;
        case 31: return 7;
        case 32: return 8;
        case 33: return 9;
        case 34: return 10;
        default: return 0;
    }
}

std::uint8_t CursorKeyOfLetter(char c) {
    switch (c) {
        case 'A': return key::Up;
        case 'B': return key::Down;
        case 'C': return key::Right;
        case 'D': return key::Left;
        case 'H': return key::Home;
        case 'F': return key::End;
        default: return 0;
    }
}

std::size_t Utf8Length(std::uint8_t lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

}  // namespace

void KeyDecoder::Extended(std::uint8_t scanCode) {
    keys.push_back(0);
    keys.push_back(scanCode);
}

void KeyDecoder::Feed(std::uint8_t byte) {
    if (pending_.empty()) {
        if (byte == key::Esc || (utf8_ && Utf8Length(byte) != 0)) {
            pending_.push_back(static_cast<char>(byte));
        } else {
            FeedPlain(byte);
        }
        return;
    }
    if (static_cast<std::uint8_t>(pending_[0]) == key::Esc) {
        pending_.push_back(static_cast<char>(byte));
        TryCompleteEscape();
        return;
    }
    // A UTF-8 character in progress.
    if ((byte & 0xC0) != 0x80) {
        pending_.clear();
        Feed(byte);
        return;
    }
    pending_.push_back(static_cast<char>(byte));
    std::size_t length = Utf8Length(static_cast<std::uint8_t>(pending_[0]));
    if (pending_.size() < length) return;
    char32_t code = static_cast<std::uint8_t>(pending_[0]) & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) code = (code << 6) | (static_cast<std::uint8_t>(pending_[i]) & 0x3F);
    pending_.clear();
    if (auto b = CodePageByte(codePage_, code)) keys.push_back(*b);
}

void KeyDecoder::FeedPlain(std::uint8_t byte) {
    switch (byte) {
        case 0: return;  // Ctrl-Space; a 0 would start an extended key
        case 127: keys.push_back(key::Backspace); return;
        case 10: keys.push_back(key::Enter); return;
        default: keys.push_back(byte); return;
    }
}

void KeyDecoder::Expire() {
    if (pending_.empty()) return;
    std::string rest = pending_.substr(1);
    bool wasEscape = static_cast<std::uint8_t>(pending_[0]) == key::Esc;
    pending_.clear();
    if (!wasEscape) return;  // an unfinished UTF-8 character is dropped
    keys.push_back(key::Esc);
    for (char c : rest) Feed(static_cast<std::uint8_t>(c));
}

bool KeyDecoder::TryCompleteEscape() {
    const std::string& s = pending_;
    std::size_t n = s.size();
    char second = s[1];
    if (n == 2) {
        if (second == '[' || second == 'O') return false;
        // Esc followed by anything else: the Esc is a key, and the byte starts afresh
        // (a second Esc may begin a sequence of its own).
        std::uint8_t next = static_cast<std::uint8_t>(second);
        pending_.clear();
        keys.push_back(key::Esc);
        Feed(next);
        return true;
    }
    char last = s[n - 1];
    auto drop = [this] {
        pending_.clear();
        return true;
    };
    if (second == 'O') {
        // SS3: F1..F4 and the cursor keys in application mode; a digit is a modifier.
        if (last >= '0' && last <= '9' && n < 6) return false;
        bool shifted = n > 3 && s[2] == '2';
        if (last >= 'P' && last <= 'S') {
            Extended(static_cast<std::uint8_t>((shifted ? key::ShiftF1 : key::F1) + (last - 'P')));
        } else if (std::uint8_t cursor = CursorKeyOfLetter(last)) {
            Extended(cursor);
        } else if (last == 'M') {
            keys.push_back(key::Enter);  // keypad Enter
        }
        return drop();
    }
    // CSI.
    if (s.compare(0, 3, "\x1b[M") == 0 && n <= 6) {
        if (n < 6) return false;
        // X10 mouse report: button, column and row, each plus 32.
        int b = static_cast<std::uint8_t>(s[3]) - 32;
        MouseReport report;
        report.column = static_cast<std::uint8_t>(s[4]) - 33;
        report.row = static_cast<std::uint8_t>(s[5]) - 33;
        if ((b & 64) == 0) {
            if (b & 32) {
                report.kind = MouseReport::kMotion;
            } else if ((b & 3) == 3) {
                report.kind = MouseReport::kRelease;
                report.button = -1;
            } else {
                report.kind = MouseReport::kPress;
                report.button = b & 3;
            }
            mouse.push_back(report);
        }
        return drop();
    }
    if (s.compare(0, 3, "\x1b[[") == 0) {
        // The Linux console's F1..F5.
        if (n == 3) return false;
        if (last >= 'A' && last <= 'E') Extended(static_cast<std::uint8_t>(key::F1 + (last - 'A')));
        return drop();
    }
    std::uint8_t b = static_cast<std::uint8_t>(last);
    if (b < 0x20 || b > 0x7E) {
        // Not part of any sequence: drop what came before and read this byte afresh.
        pending_.clear();
        Feed(b);
        return true;
    }
    if (b < 0x40) {
        if (n > kLongestSequence) return drop();
        return false;  // parameter or intermediate byte
    }
    std::string params = s.substr(2, n - 3);
    pending_.clear();
    FinishCsi(params, last);
    return true;
}

void KeyDecoder::FinishCsi(const std::string& params, char final) {
    if (!params.empty() && params[0] == '<') {
        if (final != 'M' && final != 'm') return;
        // SGR mouse report: button;column;row, 1-based; 'm' is a release.
        std::vector<int> v = Numbers(params.substr(1));
        if (v.size() < 3 || (v[0] & 64)) return;  // the wheel is no button here
        MouseReport report;
        report.column = v[1] - 1;
        report.row = v[2] - 1;
        report.button = v[0] & 3;
        if (final == 'm') {
            report.kind = MouseReport::kRelease;
        } else if (v[0] & 32) {
            report.kind = MouseReport::kMotion;
        } else if (report.button == 3) {
            return;
        } else {
            report.kind = MouseReport::kPress;
        }
        mouse.push_back(report);
        return;
    }
    std::vector<int> v = Numbers(params);
    int modifier = v.size() > 1 ? v[1] : 1;
    bool shifted = modifier == 2;
    if (final == '~') {
        switch (v[0]) {
            case 1: case 7: Extended(key::Home); return;
            case 2: Extended(key::Ins); return;
            case 3: Extended(key::Del); return;
            case 4: case 8: Extended(key::End); return;
            case 5: Extended(key::PgUp); return;
            case 6: Extended(key::PgDn); return;
            default: break;
        }
        if (int f = FunctionKeyOfTilde(v[0])) {
            Extended(static_cast<std::uint8_t>((shifted ? key::ShiftF1 : key::F1) + f - 1));
        } else if (int sf = ShiftedFunctionKeyOfTilde(v[0])) {
            Extended(static_cast<std::uint8_t>(key::ShiftF1 + sf - 1));
        }
        return;
    }
    if (final >= 'P' && final <= 'S') {
        Extended(static_cast<std::uint8_t>((shifted ? key::ShiftF1 : key::F1) + (final - 'P')));
    } else if (std::uint8_t key = CursorKeyOfLetter(final)) {
        Extended(key);
    } else if (final == 'Z') {
        Extended(key::ShiftTab);
    }
    // Anything else (focus reports, answers to queries) is not a key.
}

}  // namespace qm
