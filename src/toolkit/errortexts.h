#pragma once
// The error table of ReportIoError: what the message box shows for IoError, and with
// which buttons (1: "Retry" and "Quit", 0: "Quit" alone).
#include <optional>

#include "files/sharedstate.h"
#include "wire/ptext.h"

namespace qm {

struct IoErrorMessage {
    Text text;
    int buttons = 1;
};

// Applies the masking rules to shared.IoError (a code above 0 keeps only its low byte)
// and gives the message to show for name; nothing for 0, for a code whose low byte is
// in IgnoredIoErrors, and for 103, which also clears CancelFlag. A negative code is not
// masked and is shown as " - Error No: " and the negative number.
std::optional<IoErrorMessage> IoErrorMessageFor(SharedState& shared, const Text& name);

}  // namespace qm
