#pragma once
// The start-up trace: with the single argument "JJSUUSEKQX" every module start-up writes
// its running number in two columns, two spaces, its name padded to nine columns, "- ",
// and "DONE." when it has finished.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/consoleout.h"

namespace qm {

class StartupTrace {
public:
    explicit StartupTrace(ConsoleOutput& out) : out_(out) {}

    // Decides from the arguments whether the trace is on; counts from 0.
    void Configure(const std::vector<std::string>& arguments);

    // The module's line up to "- " (when tracing); the counter advances in any case.
    void Begin(std::string_view moduleName);
    // "DONE." and, unless told otherwise, the line end.
    void Done(bool lineEnd = true);
    // A module whose trace name is written as it stands (" -SWITCHES - ", " *LINEKIT  - ").
    void BeginRaw(std::string_view label);

    bool TraceStartup = false;
    std::uint8_t StartupCounter = 0;

private:
    ConsoleOutput& out_;
};

}  // namespace qm
