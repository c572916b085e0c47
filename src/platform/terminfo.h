#pragma once
// What the terminal description database says about a terminal type.
#include <string>

namespace qm {

struct TerminalCapabilities {
    bool known = false;  // the type is in the database
    int colors = 0;      // 0 without colours
    bool mouse = false;  // it sends mouse reports
};

TerminalCapabilities LookUpTerminal(const std::string& type);

}  // namespace qm
