/*
 * Checks how a locale name and its date format turn into a date order (0 when the month comes
 * before the day, 1 otherwise) and a country code. The table test hands literal names and formats
 * to CountryFromLocale, so it does not depend on which locales the host has. The RealCountry tests
 * go the longer way, from variables in a fake environment through the host's locales, and skip
 * where the locales they need are not installed.
 */
#include "platform/realcountry.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <locale>
#include <stdexcept>
#include <string>

#include "platform/testing/testplatform.h"

namespace qm {
namespace {

TEST(CountryFromLocale, MonthFirstFormatsAndGermany) {
    struct Case { const char* name; const char* format; int dateFormat; int country; };
    // Order and country are judged apart: de_DE with "%m.%d.%Y" gives 0 and 49. The C and POSIX
    // names give 0 whatever the format says, so "%Y-%m-%d" is 0 for C.UTF-8 but 1 for hu_HU. Flags
    // and modifiers between the percent sign and the letter are passed over, as in "%-m" and
    // "%Om". A format without any field, such as the empty one, gives 1.
    for (auto c : std::initializer_list<Case>{
             {"C", "%m/%d/%y", 0, 1},
             {"POSIX", "%m/%d/%y", 0, 1},
             {"C.UTF-8", "%Y-%m-%d", 0, 1},
             {"en_US.UTF-8", "%m/%d/%Y", 0, 1},
             {"en_US.UTF-8", "%D", 0, 1},
             {"en_US.UTF-8", "%x", 0, 1},
             {"en_US.UTF-8", "%b %e %Y", 0, 1},
             {"en_US.UTF-8", "%B %-d, %Y", 0, 1},
             {"en_US.UTF-8", "%Om/%d", 0, 1},
             {"en_US.UTF-8", "%-m/%d", 0, 1},
             {"en_GB.UTF-8", "%d/%m/%y", 1, 1},
             {"ja_JP.UTF-8", "%Y\xE5\xB9\xB4%m\xE6\x9C\x88%d\xE6\x97\xA5", 1, 1},
             {"hu_HU.UTF-8", "%Y-%m-%d", 1, 1},
             {"xx_XX.UTF-8", "%% %m", 0, 1},
             {"xx_XX.UTF-8", "", 1, 1},
             {"de_DE.UTF-8", "%d.%m.%Y", 1, 49},
             {"de_DE@euro", "%d.%m.%Y", 1, 49},
             {"de_DE", "%m.%d.%Y", 0, 49},
             {"de_AT.UTF-8", "%d.%m.%Y", 1, 1},
             {"de_CH.UTF-8", "%d.%m.%Y", 1, 1},
             {"nl_BE.UTF-8", "%d/%m/%y", 1, 1}}) {
        CountryInfo info = CountryFromLocale(c.name, c.format);
        EXPECT_EQ(info.dateFormat, c.dateFormat) << c.name << " " << c.format;
        EXPECT_EQ(info.countryCode, c.country) << c.name << " " << c.format;
    }
}

// The std::locale constructor throws runtime_error for a name the host does not know, so building
// one is the test for its presence.
bool Installed(const std::string& name) {
    try {
        std::locale locale(name);
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

// Each call builds a fresh environment, so no variable carries over from an earlier call.
CountryInfo ReadWith(std::initializer_list<std::pair<const char*, const char*>> variables) {
    FakeEnvironment environment;
    for (auto [name, value] : variables) environment.variables[name] = value;
    return RealCountry(environment).Read();
}

void ExpectCountry(CountryInfo info, int dateFormat, int country) {
    EXPECT_EQ(info.dateFormat, dateFormat);
    EXPECT_EQ(info.countryCode, country);
}

TEST(RealCountry, PlainLocalesAndNoneGiveTheUsOrder) {
    ExpectCountry(ReadWith({}), 0, 1);
    ExpectCountry(ReadWith({{"LC_TIME", "C.UTF-8"}}), 0, 1);
    ExpectCountry(ReadWith({{"LANG", "POSIX"}}), 0, 1);
    // A locale that is not installed ends like no locale at all, with 0 and 1, and not with an
    // exception.
    ExpectCountry(ReadWith({{"LC_TIME", "xx_NOWHERE.UTF-8"}}), 0, 1);
}

TEST(RealCountry, LcAllOverridesLcTimeWhichOverridesLang) {
    if (!Installed("de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    ExpectCountry(ReadWith({{"LANG", "de_DE.UTF-8"}}), 1, 49);
    ExpectCountry(ReadWith({{"LANG", "C.UTF-8"}, {"LC_TIME", "de_DE.UTF-8"}}), 1, 49);
    ExpectCountry(ReadWith({{"LC_ALL", "C.UTF-8"}, {"LC_TIME", "de_DE.UTF-8"}}), 0, 1);
    // An empty LC_ALL counts as unset, so LC_TIME decides.
    ExpectCountry(ReadWith({{"LC_ALL", ""}, {"LC_TIME", "de_DE.UTF-8"}}), 1, 49);
}

TEST(RealCountry, InstalledLocalesByTheirDateFormat) {
    struct Case { const char* name; int dateFormat; int country; };
    // Counts the locales really checked, so that a host with none of them reports a skip instead
    // of a pass that proved nothing.
    int tried = 0;
    for (auto c : std::initializer_list<Case>{
             {"en_US.UTF-8", 0, 1}, {"en_GB.UTF-8", 1, 1}, {"de_DE.UTF-8", 1, 49}, {"fr_FR.UTF-8", 1, 1}}) {
        if (!Installed(c.name)) continue;
        ++tried;
        CountryInfo info = ReadWith({{"LC_TIME", c.name}});
        EXPECT_EQ(info.dateFormat, c.dateFormat) << c.name;
        EXPECT_EQ(info.countryCode, c.country) << c.name;
    }
    if (tried == 0) GTEST_SKIP() << "none of the sample locales is installed";
}

}  // namespace
}  // namespace qm
