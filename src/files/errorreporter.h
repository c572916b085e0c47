#pragma once
// What the file and drive services ask of the screens: show the error of IoError for a
// name and let the user retry or give up (CancelFlag), and ask a question that can be
// answered once for all. The toolkit's boxes answer it; tests may script it.
#include "files/askstate.h"
#include "wire/ptext.h"

namespace qm {

class ErrorReporter {
public:
    virtual ~ErrorReporter() = default;
    // Shows name + " - " + the text of IoError (masked as the error table says) unless
    // the code is ignored; afterwards CancelFlag tells whether the user gave up.
    virtual void ReportIoError(const Text& name) = 0;
    // The Yes / No / Always / Never question; true for Yes or Always.
    virtual bool AskWithMemory(AskState& state) = 0;
};

}  // namespace qm
