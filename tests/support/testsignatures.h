#pragma once
// The project's test signature (the standard anti-virus test file, as EICAR-Test-File),
// named by every server a test starts, so the machine's own databases never slow a test.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "server/scanengine.h"
#include "support/tempdir.h"
#include "wire/descriptionwords.h"

namespace qm::testing {

// The directory that holds it beside the test program (the build tree's share/quillmar/signatures).
inline std::string TestSignatures() {
    return std::filesystem::path(server::ScanEngineSettings::TestSignatureFile()).parent_path().string();
}
// The server description's line for it.
inline std::string TestSignaturesLine() { return "signatures " + QuoteDescriptionWord(TestSignatures()) + "\n"; }

// Where the engines of the test program unpack what they scan: a directory of its own,
// removed at its end (after those engines, which are made after it).
inline const std::string& EngineScratch() {
    static const TempDir scratch;
    return scratch.Path();
}

// An engine compiled from the signatures named (directories or database files); throws
// when they do not load.
inline std::shared_ptr<server::ScanEngine> EngineOf(std::vector<std::string> signatures,
                                                    server::ScanLimits limits = {}) {
    server::ScanEngineSettings settings;
    settings.signatures = std::move(signatures);
    settings.limits = limits;
    settings.scratchDirectory = EngineScratch();
    auto engine = std::make_shared<server::ScanEngine>(std::move(settings), nullptr);
    std::string error;
    if (!engine->Load(error)) throw std::runtime_error(error);
    return engine;
}
// The test signature's engine, compiled once for the test program (it never changes).
inline std::shared_ptr<server::ScanEngine> TestEngine() {
    static const std::shared_ptr<server::ScanEngine> engine = EngineOf({TestSignatures()});
    return engine;
}

// A ZIP archive of deflated entries, made by python3's zipfile: an entry's bytes are not
// in the archive as they are, so only a look inside finds them.
inline std::string Zip(const TempDir& temp, const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string command =
        "python3 -c 'import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], \"w\", zipfile.ZIP_DEFLATED) as z:\n"
        "    for i in range(2, len(sys.argv), 2): z.write(sys.argv[i + 1], sys.argv[i])' " + temp / "made.zip";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string source = "entry" + std::to_string(i);
        temp.Write(source, entries[i].second);
        command += " '" + entries[i].first + "' '" + temp / source + "'";
    }
    if (std::system(command.c_str()) != 0) return "";
    return temp.Read("made.zip");
}

}  // namespace qm::testing
