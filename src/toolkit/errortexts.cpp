/*
 * Turns the code in shared.IoError into the text and button choice of a message box. The code is
 * first normalised in place, then the codes that show nothing are filtered out, and only what
 * remains is looked up in the table. A code without a row still gets a message, made from its
 * number.
 */
#include "toolkit/errortexts.h"

#include <string>

namespace qm {
namespace {

struct ErrorRow {
    int code;
    const char* text;
    int buttons;
};

constexpr ErrorRow kErrorTable[] = {
    {2, "File not found.", 1},
    {18, "File not found.", 1},
    {3, "Path not found.", 1},
    {4, "Too many open files.", 0},
    {5, "Access denied.", 1},
    {8, "Not enough memory.", 0},
    // DOS's own message for error 15, byte for byte (two literals, one text).
    {15, "Invalid drive spe" "cification.", 0},
    {16, "Cannot remove current directory.", 1},
    {21, "Drive not ready.", 1},
    {152, "Drive not ready.", 1},
    {23, "CRC error in data.", 0},
    {154, "CRC error in data.", 0},
    {27, "Sector not found.", 1},
    {158, "Sector not found.", 1},
    {28, "Printer out of paper.", 1},
    {159, "Printer out of paper.", 1},
    {29, "Write fault.", 1},
    {160, "Write fault.", 1},
    {30, "Read fault.", 1},
    {161, "Read fault.", 1},
    {31, "General failure.", 0},
    {83, "File in use. Cannot open!", 1},
    {100, "Disk read error.", 1},
    {101, "Disk full.", 0},
    {150, "Disk is write-protected.", 1},
    {156, "Disk seek error.", 1},
    {157, "Unknown media type.", 1},
    {162, "Hardware failure.", 0},
};

// A caller's own message: the name is the whole text.
constexpr int kOwnMessage = 241;
// Shown as nothing, and taken as not cancelled.
constexpr int kSilentCode = 103;

}  // namespace

std::optional<IoErrorMessage> IoErrorMessageFor(SharedState& shared, const Text& name) {
    // The masked code is written back, so later readers of IoError see it too: 258 becomes 2, and
    // 256 becomes 0 and shows nothing.
    if (shared.IoError > 0) shared.IoError = static_cast<std::int16_t>(shared.IoError & 0xFF);
    const int code = shared.IoError;
    // The mask keeps the index within 0 to 255 for negative codes as well: -1 tests entry 255.
    if (code == 0 || shared.IgnoredIoErrors.test(static_cast<std::size_t>(code & 0xFF))) return std::nullopt;
    if (code == kSilentCode) {
        shared.CancelFlag = false;
        return std::nullopt;
    }
    if (code == kOwnMessage) return IoErrorMessage{name, 0};
    for (const auto& row : kErrorTable)
        if (row.code == code) return IoErrorMessage{name + " - " + row.text, row.buttons};
    // Reached by negative codes too, since no row has one.
    return IoErrorMessage{name + " - Error No: " + std::to_string(code), 1};
}

}  // namespace qm
