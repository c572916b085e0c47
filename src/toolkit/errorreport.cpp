/*
 * Looks up the message for the shared I/O error and shows it, if any.
 */
#include "toolkit/errorreport.h"

#include "toolkit/errortexts.h"

namespace qm {

void ErrorReport::ReportIoError(const Text& name) {
    const auto message = IoErrorMessageFor(shared_, name);
    if (message) boxes_.MessageBox(message->text, message->buttons);
}

}  // namespace qm
