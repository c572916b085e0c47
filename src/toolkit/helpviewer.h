#pragma once
// The help viewer: F1 on a screen shows that screen's topic of the help file beside the
// program in a box titled in the user's language, waits for a key and closes the box.
#include <cstdint>
#include <string_view>

#include "files/dospaths.h"
#include "files/iofile.h"
#include "platform/dosfiles.h"
#include "toolkit/boxes.h"
#include "toolkit/screentoolkit.h"
#include "toolkit/windows.h"
#include "wire/ptext.h"

namespace qm {

class HelpViewer {
public:
    HelpViewer(const ScreenToolkit& ui, Boxes& boxes, FileAccess& files, DosFiles& dos, DosPaths& paths)
        : ui_(ui), boxes_(boxes), files_(files), dos_(dos), paths_(paths) {}

    // The module's start-up: the title in the user's language.
    void Startup() { TranslateHelpTitle(); }
    void TranslateHelpTitle();

    // Only when LastKey is key::F1. The key that closes the help stays in LastKey.
    void ShowHelp(std::uint16_t topic, const PathText& helpFile, bool highlightHeading);

    PText<12> HelpTitle = " Help ";

private:
    const ScreenToolkit& ui_;
    Boxes& boxes_;
    FileAccess& files_;
    DosFiles& dos_;
    DosPaths& paths_;
};

}  // namespace qm
