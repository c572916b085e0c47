#pragma once
// The project's test signature (the standard anti-virus test file, as EICAR-Test-File),
// named by every server a test starts, so the machine's own databases never slow a test.
#include <string>

namespace qm::testing {

inline std::string TestSignatures() { return QM_SOURCE_DIR "/server/signatures"; }
// The server description's line for it.
inline std::string TestSignaturesLine() { return "signatures \"" + TestSignatures() + "\"\n"; }

}  // namespace qm::testing
