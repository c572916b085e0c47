#pragma once
#include "platform/consoleout.h"

namespace qm {

// Standard output of the process.
class StdConsoleOutput final : public ConsoleOutput {
public:
    void Write(std::string_view text) override;
    void ClearScreen() override;
};

}  // namespace qm
