#pragma once
// SWITCHES: the table of command-line switches and the parse that sets their flags. A
// switch is "/" and one or two letters; only its first two characters are compared.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "files/startuptrace.h"
#include "wire/ptext.h"

namespace qm {

struct SwitchEntry {
    PText<2> name;                  // upper case, without the "/"
    const void* reserved = nullptr; // a link cleared at start-up and never used
    bool* flag = nullptr;           // set to true when the switch is present
    Text* parameter = nullptr;      // receives the rest of the word, when given
};

// The console's four switches: /? and /H, /S, /T.
struct ConsoleSwitches {
    bool HelpSwitch = false;
    bool SoundSwitch = false;
    bool LongVersionSwitch = false;
};

// The arguments ask for the help text: /? or /H, or "??" as the first argument.
bool AsksForHelpText(const std::vector<std::string>& arguments);

class Switches {
public:
    static constexpr int kEntries = 50;

    explicit Switches(StartupTrace& trace) : trace_(trace) {}

    // Clears the reserved link and the parameter of every entry.
    void SwitchesStartup();
    // Entry count + 1 := the switch; false when the table is full.
    bool AddSwitch(std::string_view name, bool& flag, Text* parameter = nullptr);
    // Joins the arguments (each followed by a space), upper-cases them, drops the first
    // quoted part and sets the flag of the first entry that matches each switch word.
    void ParseSwitches(const std::vector<std::string>& arguments);

    std::array<SwitchEntry, kEntries> Table{};
    std::uint8_t Count = 0;

private:
    StartupTrace& trace_;
};

}  // namespace qm
