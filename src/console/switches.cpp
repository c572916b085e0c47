/*
 * Turns command-line words such as /S into flags that belong to the caller. AddSwitch stores
 * pointers to the caller's flag and parameter, and ParseSwitches writes through them, so these
 * must outlive the parse and be registered before it. AsksForHelpText runs the same parse over a
 * table of its own, with output that goes nowhere.
 */
#include "console/switches.h"

#include "wire/uppercase.h"

namespace qm {
namespace {

// The first two characters of a word, a one-character word padded with a space.
std::string FirstTwo(std::string_view word) {
    std::string two(word.substr(0, 2));
    while (two.size() < 2) two.push_back(' ');
    return two;
}

}  // namespace

bool AsksForHelpText(const std::vector<std::string>& arguments) {
    struct Silent final : ConsoleOutput {
        void Write(std::string_view) override {}
        void ClearScreen() override {}
    } silent;
    StartupTrace trace(silent);
    Switches switches(trace);
    bool help = false;
    switches.AddSwitch("?", help);
    switches.AddSwitch("H", help);
    switches.ParseSwitches(arguments);
    return help || (!arguments.empty() && arguments.front() == "??");
}

void Switches::SwitchesStartup() {
    trace_.BeginRaw(" -SWITCHES - ");
    for (SwitchEntry& entry : Table) {
        entry.reserved = nullptr;
        entry.parameter = nullptr;
    }
    trace_.Done();
}

bool Switches::AddSwitch(std::string_view name, bool& flag, Text* parameter) {
    if (Count >= kEntries) return false;
    SwitchEntry& entry = Table[Count++];
    entry.name = PText<2>(name);
    entry.flag = &flag;
    entry.parameter = parameter;
    return true;
}

void Switches::ParseSwitches(const std::vector<std::string>& arguments) {
    Text joined;
    for (const std::string& argument : arguments) {
        joined.Append(argument);
        joined.Append(' ');
    }
    std::string line = UpperAscii(joined.View());

    // A quoted part (a file name, say) may hold a slash that is not a switch.
    if (auto open = line.find('"'); open != std::string::npos) {
        auto close = line.find('"', open + 1);
        // /S "A/B" /T keeps /S and /T; without a closing quote everything from the opening one on
        // is dropped.
        line.erase(open, close == std::string::npos ? std::string::npos : close - open + 1);
    }

    std::size_t at = line.find('/');
    while (at != std::string::npos) {
        const std::size_t start = at + 1;
        std::size_t end = line.find_first_of("/ ", start);
        if (end == std::string::npos) end = line.size();
        const std::string_view word = std::string_view(line).substr(start, end - start);
        // The padding makes one-letter names exact: /S gives "S " and matches the name S, while
        // /SOUND gives "SO" and does not.
        const std::string two = FirstTwo(word);
        for (int i = 0; i < Count; ++i) {
            SwitchEntry& entry = Table[static_cast<std::size_t>(i)];
            if (FirstTwo(entry.name.View()) != two) continue;
            if (entry.flag) *entry.flag = true;
            // A name AB and the word AB12 store "12"; the minimum keeps substr from throwing when
            // the word is shorter than the name.
            if (entry.parameter) *entry.parameter = Text(word.substr(std::min(word.size(), entry.name.Length())));
            break;
        }
        at = line.find('/', end);
    }
}

}  // namespace qm
