#pragma once
// The DOS country settings from the host locale's LC_TIME category.
#include <string_view>

#include "platform/country.h"
#include "platform/environment.h"

namespace qm {

// A locale's name (language_TERRITORY.codeset@modifier) and its date format (as
// strftime writes it) as DOS country information: a format that begins with the month
// is date format 0, any other is day first (1); territory DE is country 49; the C and
// POSIX locales are the US order.
CountryInfo CountryFromLocale(std::string_view localeName, std::string_view dateFormat);

// Reads the locale that LC_ALL, LC_TIME or LANG names, in that order, like setlocale
// does. A locale that is not installed counts as the C locale, as it would for the
// rest of the program.
class RealCountry final : public Country {
public:
    explicit RealCountry(const Environment& environment) : environment_(environment) {}
    CountryInfo Read() override;

private:
    const Environment& environment_;
};

}  // namespace qm
