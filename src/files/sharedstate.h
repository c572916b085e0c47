#pragma once
// The small set of globals that every subsystem shares: the last key, the cancel flag,
// the toolkit's error code and the codes it ignores, and the changed-field flag. One
// object, owned by the program (or by a test), referenced by the modules that use it.
#include <bitset>
#include <cstdint>
#include <initializer_list>

namespace qm {

using CodeSet = std::bitset<256>;

inline CodeSet Codes(std::initializer_list<int> codes) {
    CodeSet s;
    for (int c : codes) s.set(static_cast<std::size_t>(c & 0xFF));
    return s;
}

struct SharedState {
    // The last key: its character, or its scan code when LastKeyExtended is set.
    std::uint8_t LastKey = 0;
    bool LastKeyExtended = false;
    // Set when the user gives up (Esc, or the last button of a box).
    bool CancelFlag = false;
    // The last error code: 0, a DOS code, a run-time I/O code, or 8 for no memory.
    std::int16_t IoError = 0;
    // Codes that are neither reported nor retried.
    CodeSet IgnoredIoErrors;
    // Set when an edited field's value changed; never cleared by the editors.
    bool FieldChanged = false;
};

// Adds codes to IgnoredIoErrors for the life of the object and restores the old set.
class IgnoreCodes {
public:
    IgnoreCodes(SharedState& shared, const CodeSet& codes) : shared_(shared), saved_(shared.IgnoredIoErrors) {
        shared_.IgnoredIoErrors |= codes;
    }
    ~IgnoreCodes() { shared_.IgnoredIoErrors = saved_; }
    IgnoreCodes(const IgnoreCodes&) = delete;
    IgnoreCodes& operator=(const IgnoreCodes&) = delete;

private:
    SharedState& shared_;
    CodeSet saved_;
};

}  // namespace qm
