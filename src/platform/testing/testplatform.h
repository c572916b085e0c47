#pragma once
// All test seams in one place; `platform` hands them to the program under test.
#include <optional>
#include <string>
#include <map>
#include <vector>

#include "platform/environment.h"
#include "platform/hostdosfiles.h"
#include "platform/platform.h"
#include "platform/presentbeforewaits.h"
#include "platform/testing/faultydosfiles.h"
#include "platform/testing/testdrive.h"
#include "platform/testing/nonetwork.h"
#include "platform/testing/recordingchildprogram.h"
#include "platform/testing/recorders.h"
#include "platform/testing/recordingprinter.h"
#include "platform/testing/scriptedmouse.h"
#include "platform/testing/scriptedkeyboard.h"
#include "platform/testing/virtualclock.h"

namespace qm {

class FakeEnvironment final : public Environment {
public:
    const std::vector<std::string>& Arguments() const override { return arguments; }
    std::optional<std::string> Variable(const std::string& name) const override {
        auto it = variables.find(name);
        if (it == variables.end()) return std::nullopt;
        return it->second;
    }
    std::string ProgramPath() const override { return programPath; }

    std::vector<std::string> arguments;
    std::map<std::string, std::string> variables;
    std::string programPath = "/opt/quillmar/qmconsole";
};

struct TestPlatform {
    VirtualClock clock;
    TextPage page;
    RecordingDisplay display;
    ScriptedKeyboard keyboard{clock};
    ScriptedMouse mouse;
    RecordingSpeaker speaker{clock};
    FailingAllocator allocator;
    RecordingConsoleOutput out;
    FakeEnvironment environment;
    RecordingPrinter printer;
    // Drive C: is a fresh host directory, removed afterwards; home is C:\.
    TestDrive drive;
    HostDosFiles hostFiles{drive.description};
    FaultyDosFiles files{hostFiles};
    NoNetWareShell netware;
    AbsentIpx ipx;
    RecordingChildProgram child;

    // The seams as they are, and as the program sees them: presenting before each wait.
    Platform machine{clock, page, display, keyboard, mouse, speaker, allocator, out, environment, printer, files,
                     netware, ipx, child};
    PresentBeforeWaits waits{machine};
    Platform& platform = waits.platform();
};

}  // namespace qm
