/*
 * Sends text through stdio, flushing after each write, and clears the screen only on a terminal.
 */
#include "platform/realconsoleout.h"

#include <unistd.h>

#include <cstdio>

namespace qm {

void StdConsoleOutput::Write(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void StdConsoleOutput::ClearScreen() {
    if (isatty(STDOUT_FILENO)) Write("\x1b[H\x1b[2J");
}

}  // namespace qm
