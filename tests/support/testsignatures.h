#pragma once
// The project's test signature (the standard anti-virus test file, as EICAR-Test-File),
// named by every server a test starts, so the machine's own databases never slow a test.
#include <filesystem>
#include <string>

#include "server/scanengine.h"
#include "wire/descriptionwords.h"

namespace qm::testing {

// The directory that holds it beside the test program (the build tree's share/quillmar/signatures).
inline std::string TestSignatures() {
    return std::filesystem::path(server::ScanEngineSettings::TestSignatureFile()).parent_path().string();
}
// The server description's line for it.
inline std::string TestSignaturesLine() { return "signatures " + QuoteDescriptionWord(TestSignatures()) + "\n"; }

}  // namespace qm::testing
