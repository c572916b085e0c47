/*
 * Registers switch names together with the variables they set, runs argument words through
 * ParseSwitches and checks which variables changed. Names have to be added before parsing, and the
 * variables must outlive the parse because it writes to them directly. The table has a fixed size,
 * and AddSwitch reports by its result whether there was room.
 */
#include "console/switches.h"

#include <gtest/gtest.h>

#include "platform/testing/recorders.h"

namespace qm {
namespace {

struct Parsed {
    bool help = false, sound = false, longVersion = false;
};

Parsed Parse(const std::vector<std::string>& arguments) {
    RecordingConsoleOutput out;
    StartupTrace trace(out);
    Switches switches(trace);
    Parsed p;
    switches.AddSwitch("?", p.help);
    switches.AddSwitch("H", p.help);
    switches.AddSwitch("S", p.sound);
    switches.AddSwitch("T", p.longVersion);
    switches.ParseSwitches(arguments);
    return p;
}

TEST(ParseSwitches, ComparesTheFirstTwoCharactersOfEachSwitchWord) {
    struct Case {
        std::vector<std::string> arguments;
        bool help, sound, longVersion;
    };
    // A slash starts a switch word and the next slash ends it, so /S/T sets two flags and the S in
    // S/T counts for nothing. /HELP fails because HE is compared with H. Lower case matches, and a
    // slash within quotes starts no switch.
    for (const Case& c : std::initializer_list<Case>{
             {{"/S/T"}, false, true, true},
             {{"/S", "/T"}, false, true, true},
             {{"/s"}, false, true, false},
             {{"/h"}, true, false, false},
             {{"/?"}, true, false, false},
             {{"/HELP"}, false, false, false},
             {{"/SOUND"}, false, false, false},
             {{"-S"}, false, false, false},
             {{"?"}, false, false, false},
             {{"/X", "/Q"}, false, false, false},
             {{"/S/W"}, false, true, false},
             {{"\"A/S\"", "/T"}, false, false, true},
             {{"S/T"}, false, false, true},
         }) {
        Parsed p = Parse(c.arguments);
        std::string line;
        for (auto& a : c.arguments) line += a + " ";
        EXPECT_EQ(p.help, c.help) << line;
        EXPECT_EQ(p.sound, c.sound) << line;
        EXPECT_EQ(p.longVersion, c.longVersion) << line;
    }
}

TEST(ParseSwitches, StoresTheRestOfTheWordInAParameter) {
    RecordingConsoleOutput out;
    StartupTrace trace(out);
    Switches switches(trace);
    bool flag = false;
    Text parameter;
    switches.AddSwitch("LP", flag, &parameter);
    switches.ParseSwitches({"/lpt2/x"});
    EXPECT_TRUE(flag);
    // LP is matched in upper case, and what follows up to the next slash is stored: lpt2 leaves
    // T2, without the /x.
    EXPECT_EQ(parameter.Str(), "T2");
}

TEST(Switches, TableHoldsFiftyEntries) {
    RecordingConsoleOutput out;
    StartupTrace trace(out);
    Switches switches(trace);
    bool flag = false;
    // Repeated names are not merged: fifty times A fills the table, and the refused B leaves Count
    // at 50.
    for (int i = 0; i < Switches::kEntries; ++i) EXPECT_TRUE(switches.AddSwitch("A", flag));
    EXPECT_FALSE(switches.AddSwitch("B", flag));
    EXPECT_EQ(switches.Count, 50);
}

}  // namespace
}  // namespace qm
