#pragma once
// The DOS country information: the date format (0 = month, day, year) and the country code.
#include <cstdint>

namespace qm {

struct CountryInfo {
    std::uint16_t dateFormat = 0;
    std::uint16_t countryCode = 1;
};

class Country {
public:
    virtual ~Country() = default;
    virtual CountryInfo Read() = 0;
};

// A fixed answer, for tests and for hosts without a locale.
class FixedCountry final : public Country {
public:
    explicit FixedCountry(CountryInfo info = {}) : info_(info) {}
    CountryInfo Read() override { return info_; }
    CountryInfo info_;
};

}  // namespace qm
