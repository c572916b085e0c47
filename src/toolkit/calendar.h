#pragma once
// The calendar module: the console's "now", date and time texts in the country's date
// order, weekdays and month lengths, and stepping a date forward.
#include <cstdint>

#include "platform/clock.h"
#include "platform/country.h"
#include "wire/datetime.h"
#include "wire/ptext.h"

namespace qm {

// 7 gives "07", 12 gives "12", 123 gives "123".
Text TwoDigitText(std::uint8_t n);
// "hh:mm".
Text TimeText(const DateTime& dt);
// "hh:mm:ss".
Text ClockText(const DateTime& dt);
// 1 (Sunday) .. 7 (Saturday); valid for 1 March 1900 to 31 December 2099.
std::uint8_t DayOfWeek(const DateTime& dt);
// The English name for 'E', the Hebrew bytes (code page 862, visual order) for 'H',
// the empty text for any other letter or a number outside 1..7.
Text WeekdayName(std::uint8_t n, char language);
// Every fourth year is a leap year (2100 too); 0 for a month outside 1..12.
std::uint8_t DaysInMonth(const DateTime& dt);

class Calendar {
public:
    Calendar(Clock& clock, Country& country) : clock_(clock), country_(country) {}

    // Reads the country's date order and separator once, then the time. The module
    // has no start-up trace line.
    void Startup();
    // Now := the DOS date and time; the weekday and the hundredths are dropped.
    void ReadNow();

    // Two date parts in the country's order, each followed by the separator, then the
    // two-digit year: 12-25-96, 25/12/96 or 25.12.96.
    Text DateText(const DateTime& dt) const;
    // Date arithmetic stops past 2099 with DateOverflow set and leaves the date as far
    // as it got (the month may then be above 12).
    void AddMonths(DateTime& dt, int n);
    void AddDays(DateTime& dt, int n);
    void AddSecond(DateTime& dt);

    DateTime Now;
    bool DateOverflow = false;

private:
    Clock& clock_;
    Country& country_;
    bool monthFirst_ = true;
    char separator_ = '-';
};

}  // namespace qm
