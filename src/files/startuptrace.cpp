/*
 * Writes a start-up line in two halves, the numbered label before a module's work and the finish
 * mark after it, so Begin and Done must be called in pairs.
 */
#include "files/startuptrace.h"

#include <cstdio>

#include "wire/uppercase.h"

namespace qm {

void StartupTrace::Configure(const std::vector<std::string>& arguments) {
    TraceStartup = false;
    if (arguments.size() == 1) {
        TraceStartup = UpperAscii(arguments[0]) == "JJSUUSEKQX";
    }
    StartupCounter = 0;
}

void StartupTrace::BeginRaw(std::string_view label) {
    if (TraceStartup) {
        char number[8];
        std::snprintf(number, sizeof number, "%2u", static_cast<unsigned>(StartupCounter));
        out_.Write(number);
        out_.Write(label);
    }
    // Eight bits wide, the counter goes from 255 back to 0, so it prints at most three digits.
    ++StartupCounter;
}

void StartupTrace::Begin(std::string_view moduleName) {
    std::string label = "  ";
    label.append(moduleName);
    while (label.size() < 11) label.push_back(' ');
    label.append("- ");
    BeginRaw(label);
}

void StartupTrace::Done(bool lineEnd) {
    if (!TraceStartup) return;
    out_.Write(lineEnd ? "DONE.\n" : "DONE.");
}

}  // namespace qm
