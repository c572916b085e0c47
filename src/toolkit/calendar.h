#pragma once
// The calendar module: the console's "now", date and time texts in the country's date
// order, weekdays and month lengths, and stepping a date forward.
#include <cstdint>

#include "files/startuptrace.h"
#include "platform/clock.h"
#include "platform/country.h"
#include "wire/datetime.h"
#include "wire/ptext.h"

namespace qm {

Text TwoDigitText(std::uint8_t n);
Text TimeText(const DateTime& dt);
Text ClockText(const DateTime& dt);
// 1 (Sunday) .. 7 (Saturday); valid for 1 March 1900 to 31 December 2099.
std::uint8_t DayOfWeek(const DateTime& dt);
// The English name for 'E', the Hebrew bytes (code page 862, visual order) for 'H',
// the empty text otherwise.
Text WeekdayName(std::uint8_t n, char language);
std::uint8_t DaysInMonth(const DateTime& dt);

class Calendar {
public:
    Calendar(Clock& clock, Country& country) : clock_(clock), country_(country) {}

    // Reads the country's date order and separator, then the time.
    void Startup(StartupTrace& trace);
    void ReadNow();

    Text DateText(const DateTime& dt) const;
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
