/*
 * Turns a terminal type into a set of copied control strings and fills parameters into such
 * strings later. LookUpTerminal has the library load the description, pulls each value out, strips
 * padding from the strings and then frees the description, so its result does not depend on the
 * library's global cur_term.
 */
#include "platform/terminfo.h"

#include <curses.h>
#include <term.h>
#include <unistd.h>

namespace qm {
namespace {

// Padding ("$<5>") is for terminals that needed time; current ones need none, and
// it must not reach the screen as text.
std::string WithoutPadding(const char* control) {
    std::string out;
    for (const char* p = control; *p != '\0'; ++p) {
        if (p[0] == '$' && p[1] == '<') {
            const char* end = p + 2;
            while (*end != '\0' && *end != '>') ++end;
            // The loop's own ++p steps past the '>', so "ab$<5>c" gives "abc". A marker that is
            // never closed falls through and is copied as text: "ab$<5" stays as it is.
            if (*end == '>') {
                p = end;
                continue;
            }
        }
        out.push_back(*p);
    }
    return out;
}

std::string Control(const char* name) {
    const char* value = tigetstr(const_cast<char*>(name));
    // tigetstr gives null for a string the terminal lacks and -1 for a name that is no string
    // capability; both become empty.
    if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return {};
    return WithoutPadding(value);
}

}  // namespace

TerminalCapabilities LookUpTerminal(const std::string& type) {
    TerminalCapabilities caps;
    if (type.empty()) return caps;
    // Given a place for the error, setupterm returns on failure; with a null pointer it would
    // print a message and exit.
    int error = 0;
    // The description is only read here; a descriptor that is no terminal is fine.
    if (setupterm(type.c_str(), STDERR_FILENO, &error) != OK) return caps;
    caps.known = true;
    caps.foreground = Control("setaf");
    caps.background = Control("setab");
    int count = tigetnum(const_cast<char*>("colors"));
    // tigetnum is negative when the number is missing. A count of 8 without setab also gives 0.
    caps.colors = count > 0 && !caps.foreground.empty() && !caps.background.empty() ? count : 0;
    caps.backColorErase = tigetflag(const_cast<char*>("bce")) > 0;
    caps.mouse = !Control("kmous").empty();
    caps.cursorAddress = Control("cup");
    caps.enterScreen = Control("smcup");
    caps.leaveScreen = Control("rmcup");
    caps.clearScreen = Control("clear");
    caps.plain = Control("sgr0");
    caps.bold = Control("bold");
    caps.blink = Control("blink");
    caps.reverse = Control("rev");
    caps.invisible = Control("invis");
    caps.cursorHidden = Control("civis");
    caps.cursorNormal = Control("cnorm");
    caps.cursorVeryVisible = Control("cvvis");
    caps.cursorStyle = Control("Ss");
    caps.cursorStyleReset = Control("Se");
    caps.wrapOff = Control("rmam");
    caps.wrapOn = Control("smam");
    caps.lineCharsOn = Control("smacs");
    caps.lineCharsOff = Control("rmacs");
    caps.lineChars = Control("acsc");
    caps.scrollRegion = Control("csr");
    caps.scrollForward = Control("ind");
    caps.scrollReverse = Control("ri");
    caps.mouseReporting = Control("XM");
    del_curterm(cur_term);
    cur_term = nullptr;
    return caps;
}

// With the usual ANSI cup string, 4 and 9 give ESC[5;10H: the string itself adds the 1.
std::string WithParameters(const std::string& control, int first, int second) {
    // tiparm returns its own buffer; the result is copied at once.
    const char* filled = tiparm(control.c_str(), first, second);
    return filled != nullptr ? std::string(filled) : std::string();
}

}  // namespace qm
