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

#include "server/scan/scanengine.h"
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

// An archive made by python3 (zipfile or tarfile) from entries (name, bytes).
inline std::string Archive(const TempDir& temp, const std::string& script,
                           const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string command = "python3 -c '" + script + "' " + temp / "made.archive";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string source = "entry" + std::to_string(i);
        temp.Write(source, entries[i].second);
        command += " '" + entries[i].first + "' '" + temp / source + "'";
    }
    if (std::system(command.c_str()) != 0) return "";
    return temp.Read("made.archive");
}

// A ZIP archive of deflated entries: an entry's bytes are not in the archive as they are,
// so only a look inside finds them. Stored: the entries' bytes are in it as they are.
inline std::string Zip(const TempDir& temp, const std::vector<std::pair<std::string, std::string>>& entries,
                       bool stored = false) {
    return Archive(temp,
                   std::string("import sys, zipfile\n"
                               "with zipfile.ZipFile(sys.argv[1], \"w\", zipfile.") +
                       (stored ? "ZIP_STORED" : "ZIP_DEFLATED") +
                       ") as z:\n"
                       "    for i in range(2, len(sys.argv), 2): z.write(sys.argv[i + 1], sys.argv[i])",
                   entries);
}

// A tar archive: the entries' bytes stand in it as they are, each behind a header of its own.
inline std::string Tar(const TempDir& temp, const std::vector<std::pair<std::string, std::string>>& entries) {
    return Archive(temp,
                   "import sys, tarfile\n"
                   "with tarfile.open(sys.argv[1], \"w\", format=tarfile.USTAR_FORMAT) as t:\n"
                   "    for i in range(2, len(sys.argv), 2): t.add(sys.argv[i + 1], sys.argv[i])",
                   entries);
}

}  // namespace qm::testing
