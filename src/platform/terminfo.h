#pragma once
// What the terminal description database says about a terminal type: its control
// strings, read once, so the painter and the terminal never write a sequence the
// terminal does not have.
#include <string>

namespace qm {

struct TerminalCapabilities {
    bool known = false;  // the type is in the database
    int colors = 0;      // 0 without colours
    bool mouse = false;  // it sends mouse reports
    bool backColorErase = false;

    // The control strings, padding removed; empty where the terminal has none.
    std::string cursorAddress;  // cup: row, column from 0
    std::string enterScreen;    // smcup: the alternate screen
    std::string leaveScreen;    // rmcup
    std::string clearScreen;    // clear
    std::string plain;          // sgr0: every attribute off
    std::string foreground;     // setaf: colour
    std::string background;     // setab: colour
    std::string bold;
    std::string blink;
    std::string reverse;
    std::string invisible;
    std::string cursorHidden;      // civis
    std::string cursorNormal;      // cnorm
    std::string cursorVeryVisible; // cvvis
    std::string cursorStyle;       // Ss: shape number (2 block, 4 underline)
    std::string cursorStyleReset;  // Se
    std::string wrapOff;           // rmam
    std::string wrapOn;            // smam
    std::string lineCharsOn;       // smacs: the alternate character set
    std::string lineCharsOff;      // rmacs
    std::string lineChars;         // acsc: pairs of line-drawing letter and the terminal's byte
    std::string scrollRegion;      // csr: top, bottom row from 0
    std::string scrollForward;     // ind: at the region's bottom row, the region moves up
    std::string scrollReverse;     // ri: at its top row, the region moves down
    std::string mouseReporting;    // XM: 1 on, 0 off

    bool CanAddressCursor() const { return !cursorAddress.empty(); }
};

// Reads the description of the type; an empty or unknown type gives known = false.
TerminalCapabilities LookUpTerminal(const std::string& type);

// A parameterised control string with its parameters filled in.
std::string WithParameters(const std::string& control, int first, int second = 0);

}  // namespace qm
