/*
 * Turns the locale that the environment names into a DOS date order and country code. Read picks
 * the name, loads its LC_TIME category into a locale object of its own, copies the date format out
 * and passes both strings to CountryFromLocale, which works on the strings alone. The process's
 * global locale is neither consulted nor changed.
 */
#include "platform/realcountry.h"

#include <langinfo.h>
#include <locale.h>

#include <optional>
#include <string>

namespace qm {

namespace {

constexpr CountryInfo kUnitedStates{0, 1};
constexpr std::uint16_t kGermany = 49;

bool IsPlainLocale(std::string_view name) {
    // C.UTF-8 is cut to C and so is plain; without a dot or an at sign the search gives npos and
    // substr keeps the whole name.
    const std::string_view base = name.substr(0, name.find_first_of(".@"));
    return base.empty() || base == "C" || base == "POSIX";
}

std::string_view Territory(std::string_view name) {
    const std::size_t underscore = name.find('_');
    if (underscore == std::string_view::npos) return {};
    const std::string_view rest = name.substr(underscore + 1);
    return rest.substr(0, rest.find_first_of(".@"));
}

bool IsGermany(std::string_view territory) {
    return territory.size() == 2 && (territory[0] == 'D' || territory[0] == 'd') &&
           (territory[1] == 'E' || territory[1] == 'e');
}

// The conversion letter of the first conversion in the format, past flags, width and
// the E and O modifiers; none when the format has no conversion.
std::optional<char> FirstConversion(std::string_view format) {
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        std::size_t k = i + 1;
        if (k < format.size() && format[k] == '%') {  // a literal percent sign
            // The loop's own step then passes the second percent sign, so %%%d yields d.
            i = k;
            continue;
        }
        while (k < format.size() && std::string_view("_-0^#").find(format[k]) != std::string_view::npos) ++k;
        while (k < format.size() && format[k] >= '0' && format[k] <= '9') ++k;
        if (k < format.size() && (format[k] == 'E' || format[k] == 'O')) ++k;
        if (k < format.size()) return format[k];
        return std::nullopt;
    }
    return std::nullopt;
}

bool StartsWithMonth(std::string_view format) {
    const std::optional<char> c = FirstConversion(format);
    // %D is %m/%d/%y; %x stands for the date in the C form, which is %D.
    return c && std::string_view("mbBhDx").find(*c) != std::string_view::npos;
}

std::string LocaleName(const Environment& environment) {
    for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
        std::optional<std::string> value = environment.Variable(variable);
        // A variable that is set but empty falls through to the next one.
        if (value && !value->empty()) return *value;
    }
    return "C";
}

}  // namespace

CountryInfo CountryFromLocale(std::string_view localeName, std::string_view dateFormat) {
    if (IsPlainLocale(localeName)) return kUnitedStates;
    CountryInfo info;
    // en_US with %m/%d/%Y gives format 0 and country 1; de_DE with %d.%m.%Y gives 1 and 49. A
    // year-first format such as %Y-%m-%d also gives 1.
    info.dateFormat = StartsWithMonth(dateFormat) ? 0 : 1;
    info.countryCode = IsGermany(Territory(localeName)) ? kGermany : 1;
    return info;
}

CountryInfo RealCountry::Read() {
    const std::string name = LocaleName(environment_);
    locale_t locale = newlocale(LC_TIME_MASK, name.c_str(), static_cast<locale_t>(nullptr));
    if (locale == static_cast<locale_t>(nullptr)) return kUnitedStates;
    // The text belongs to the locale object, so it is copied before freelocale.
    const std::string dateFormat = nl_langinfo_l(D_FMT, locale);
    freelocale(locale);
    return CountryFromLocale(name, dateFormat);
}

}  // namespace qm
