// QMCONSOL.SET: the settings block read from the program directory and applied at
// start-up (colours, language letter, option bits, default switches), then a message box
// and a Yes/No question drawn with what it set, in its language.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fuzzinput.h"
#include "support/toolkitfixture.h"

using namespace qm;

// Each input gets a fresh toolkit, whose test drive is a new host directory: in memory
// where the host allows, as made on disk they cost most of the time.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (std::filesystem::is_directory("/dev/shm")) setenv("TMPDIR", "/dev/shm", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Toolkit k;
    k.WriteSettingsBlock(std::string_view(reinterpret_cast<const char*>(data), size));
    k.t.keyboard.Type("\r\r");
    k.Start();
    fuzz::Require(InstallBlock::IsLanguageLetter(k.colors.LanguageCode));
    for (std::size_t e = 0; e < color::kEntries; ++e)
        fuzz::Require((k.colors.Attr(static_cast<color::Entry>(e), color::MainTextBg) & 0x80) == 0);
    try {
        k.boxes.MessageBox("  C: - Disk full.  ", 1);
        k.boxes.AskYesNo("Delete JOB1", 2);
    } catch (const KeyScriptEnded&) {
    }
    return 0;
}
