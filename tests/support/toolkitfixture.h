#pragma once
// The toolkit's modules started on the test seams, as the console starts them.
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "files/sharedstate.h"
#include "files/startuptrace.h"
#include "files/tones.h"
#include "platform/country.h"
#include "platform/testing/testplatform.h"
#include "support/page.h"
#include "toolkit/boxes.h"
#include "toolkit/calendar.h"
#include "toolkit/colors.h"
#include "toolkit/hotkeybar.h"
#include "toolkit/input.h"
#include "toolkit/screentoolkit.h"
#include "toolkit/windows.h"

namespace qm {

struct Toolkit : qm::testing::ReadsThePage<Toolkit> {
    // The program directory is C:\QM on the test drive; it holds no QMCONSOL.SET unless a
    // test writes one with WriteSettingsBlock.
    Toolkit() : colors(t.platform, trace, "C:\\QM") {}

    // Puts the bytes as QMCONSOL.SET into the program directory (made if need be).
    void WriteSettingsBlock(std::string_view bytes) {
        const std::filesystem::path directory = std::filesystem::path(t.drive.Directory()) / "QM";
        std::filesystem::create_directories(directory);
        std::ofstream(directory / Colors::kInstallFileName, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    // Starts the modules in their order; the clock display is off unless a test wants it.
    Toolkit& Start() {
        colors.Startup();
        calendar.Startup();
        windows.Startup();
        input.Startup([this] { boxes.FillButtonCaptions(); });
        windows.ClockOn = false;
        return *this;
    }

    const TextPage& Page() const { return t.page; }

    TestPlatform t;
    SharedState shared;
    StartupTrace trace{t.out};
    Tones tones{t.speaker, t.clock};
    FixedCountry country;
    Colors colors;
    Calendar calendar{t.clock, country};
    Windows windows{t.platform, colors, calendar, tones, trace};
    Input input{t.platform, shared, colors, windows, calendar, tones, trace, "C:\\QM\\QMCONSOL.EXE"};
    HotKeyBar hotKeys{t.platform, shared, colors, windows, input};
    ScreenToolkit toolkit{t.platform, shared, colors, windows, input, hotKeys};
    Boxes boxes{toolkit, tones};
};

}  // namespace qm
