#pragma once
// Shared pieces of the fault scenarios: the whole console on a file system that fails
// chosen calls, and the page read as the user reads it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "console/consolefixture.h"
#include "platform/testing/faultydosfiles.h"

namespace qm::testing {

// Runs the harness's console as ConsoleHarness::Run does, but on a file system that
// fails what the test asks for. The exit code, or -1 when the key script ran out.
class FaultyConsole {
public:
    explicit FaultyConsole(ConsoleHarness& h) : h_(h) {
        h_.setup.workstation = h_.description;
        h_.dos = std::make_unique<HostDosFiles>(h_.description);
        files = std::make_unique<FaultyDosFiles>(*h_.dos);
    }
    int Run() {
        auto& t = h_.t;
        h_.platform = std::make_unique<Platform>(Platform{t.clock, t.page, *h_.display, t.keyboard, t.mouse,
                                                          t.speaker, t.allocator, t.out, t.environment, t.printer,
                                                          *files, *h_.shell, *h_.ipx});
        h_.console = std::make_unique<Console>(*h_.platform, h_.country, h_.setup);
        h_.console->windows.ClockOn = false;
        try {
            h_.console->Run();
        } catch (const ProgramExit& exit) {
            return exit.code;
        } catch (const KeyScriptEnded&) {
            return -1;
        }
    }
    std::unique_ptr<FaultyDosFiles> files;

private:
    ConsoleHarness& h_;
};

// True when some row of the page holds the text.
inline bool PageShows(const TextPage& page, std::string_view text) {
    for (int row = 1; row <= 25; ++row)
        if (page.RowText(row).find(text) != std::string::npos) return true;
    return false;
}

}  // namespace qm::testing
