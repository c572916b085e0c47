#include "platform/terminfo.h"

#include <curses.h>
#include <term.h>
#include <unistd.h>

namespace qm {

TerminalCapabilities LookUpTerminal(const std::string& type) {
    TerminalCapabilities caps;
    if (type.empty()) return caps;
    int error = 0;
    // The description is only read here; a descriptor that is no terminal is fine.
    if (setupterm(type.c_str(), STDERR_FILENO, &error) != OK) return caps;
    caps.known = true;
    int count = tigetnum(const_cast<char*>("colors"));
    const char* setForeground = tigetstr(const_cast<char*>("setaf"));
    bool canSet = setForeground != nullptr && setForeground != reinterpret_cast<const char*>(-1);
    caps.colors = count > 0 && canSet ? count : 0;
    const char* mouseKey = tigetstr(const_cast<char*>("kmous"));
    caps.mouse = mouseKey != nullptr && mouseKey != reinterpret_cast<const char*>(-1) && mouseKey[0] != '\0';
    del_curterm(cur_term);
    return caps;
}

}  // namespace qm
