#pragma once
// The error report: IoError turned into its sentence in a message box, Retry and Quit
// or Quit alone. The file and drive services report through it.
#include "files/askstate.h"
#include "files/errorreporter.h"
#include "files/sharedstate.h"
#include "toolkit/boxes.h"
#include "wire/ptext.h"

namespace qm {

class ErrorReport final : public ErrorReporter {
public:
    ErrorReport(SharedState& shared, Boxes& boxes) : shared_(shared), boxes_(boxes) {}

    // Masks IoError (above 0 only its low byte counts); shows nothing for 0, for an
    // ignored code and for 103 (which clears CancelFlag); else name + " - " + the text.
    void ReportIoError(const Text& name) override;
    bool AskWithMemory(AskState& state) override { return boxes_.AskWithMemory(state); }

private:
    SharedState& shared_;
    Boxes& boxes_;
};

}  // namespace qm
