/*
 * Formats dates and times, works out weekdays and month lengths, and steps a DateTime forward. The
 * texts are built from TwoDigitText, and the stepping carries upward: a second into a day, days
 * into months, months into years. Startup must run before DateText for the country's order and
 * separator to apply; until then dates come out month first with a dash.
 */
#include "toolkit/calendar.h"

#include <array>
#include <string_view>

namespace qm {

namespace {

constexpr std::uint16_t kGermany = 49;
constexpr std::uint16_t kLastYear = 2099;
constexpr std::uint16_t kFirstYear = 1980;

// The key-value method's month keys, January first.
constexpr std::array<int, 12> kMonthKeys{1, 4, 4, 0, 2, 5, 0, 3, 6, 1, 4, 6};

constexpr std::array<std::string_view, 7> kEnglishDays{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
// Code page 862, letters reversed so that they read right to left on the screen.
constexpr std::array<std::string_view, 7> kHebrewDays{
    "\x8F\x85\x99\x80\x98", "\x89\x90\x99", "\x89\x99\x89\x8C\x99", "\x89\x92\x89\x81\x98",
    "\x89\x99\x89\x8E\x87", "\x89\x99\x89\x99", "\x9A\x81\x99"};

}  // namespace

Text TwoDigitText(std::uint8_t n) {
    Text t;
    if (n < 10) t += '0';
    if (n >= 100) t += static_cast<char>('0' + n / 100);
    // The tens digit is taken modulo 10 for three-digit input: 105 gives 1, then 10 % 10 = 0, then
    // 5.
    if (n >= 10) t += static_cast<char>('0' + n / 10 % 10);
    t += static_cast<char>('0' + n % 10);
    return t;
}

Text TimeText(const DateTime& dt) {
    Text t = TwoDigitText(static_cast<std::uint8_t>(dt.hour));
    t += ':';
    t += TwoDigitText(static_cast<std::uint8_t>(dt.minute));
    return t;
}

Text ClockText(const DateTime& dt) {
    Text t = TimeText(dt);
    t += ':';
    t += TwoDigitText(static_cast<std::uint8_t>(dt.second));
    return t;
}

std::uint8_t DayOfWeek(const DateTime& dt) {
    const int y = dt.year - 1900;
    const int key = dt.month >= 1 && dt.month <= 12 ? kMonthKeys[dt.month - 1] : 0;
    // For 25 December 1996, y is 96 and s = 96 + 24 + 6 + 25 = 151, and (151 - 1) % 7 + 1 = 4,
    // Wednesday.
    int s = y + y / 4 + key + dt.day;
    // y / 4 already counts this year's leap day, which January and February have not reached yet.
    if ((dt.month == 1 || dt.month == 2) && y % 4 == 0) --s;
    return static_cast<std::uint8_t>((s - 1) % 7 + 1);
}

Text WeekdayName(std::uint8_t n, char language) {
    if (n < 1 || n > 7) return {};
    if (language == 'E') return kEnglishDays[n - 1];
    if (language == 'H') return kHebrewDays[n - 1];
    return {};
}

std::uint8_t DaysInMonth(const DateTime& dt) {
    switch (dt.month) {
        case 1: case 3: case 5: case 7: case 8: case 10: case 12:
            return 31;
        case 4: case 6: case 9: case 11:
            return 30;
        case 2:
            return dt.year % 4 == 0 ? 29 : 28;
        default:
            return 0;
    }
}

void Calendar::Startup() {
    const CountryInfo info = country_.Read();
    monthFirst_ = info.dateFormat == 0;
    if (info.countryCode == kGermany)
        separator_ = '.';
    else
        separator_ = monthFirst_ ? '-' : '/';
    ReadNow();
}

void Calendar::ReadNow() {
    const ClockReading r = clock_.Now();
    Now = DateTime{r.year, r.month, r.day, r.hour, r.minute, r.second};
}

Text Calendar::DateText(const DateTime& dt) const {
    const auto first = static_cast<std::uint8_t>(monthFirst_ ? dt.month : dt.day);
    const auto second = static_cast<std::uint8_t>(monthFirst_ ? dt.day : dt.month);
    Text t = TwoDigitText(first);
    t += separator_;
    t += TwoDigitText(second);
    t += separator_;
    t += TwoDigitText(static_cast<std::uint8_t>(dt.year % 100));
    return t;
}

void Calendar::AddMonths(DateTime& dt, int n) {
    int month = dt.month + n;
    // Month 11 plus 3 is 14, which becomes month 2 of the next year. The year test ends the loop
    // once 2100 is reached, and months still to be carried stay in the month.
    while (month > 12 && dt.year <= kLastYear) {
        month -= 12;
        ++dt.year;
    }
    dt.month = static_cast<std::uint16_t>(month);
    DateOverflow = dt.year > kLastYear || month > 12;
}

void Calendar::AddDays(DateTime& dt, int n) {
    // A start year outside 1980 to 2099 sets the flag at once, so the loop is skipped and n goes
    // into the day without a carry.
    DateOverflow = dt.year > kLastYear || dt.year < kFirstYear;
    // Counted wide so that a large step does not wrap the 16-bit day on the way.
    long day = static_cast<long>(dt.day) + n;
    while (day > DaysInMonth(dt) && !DateOverflow) {
        // Subtracted before AddMonths, while dt still names the month being left: 30 January 1996
        // plus 31 is day 61, then 30 in February, then 1 March.
        day -= DaysInMonth(dt);
        AddMonths(dt, 1);
    }
    dt.day = static_cast<std::uint16_t>(day);
}

void Calendar::AddSecond(DateTime& dt) {
    if (++dt.second < 60) return;
    dt.second = 0;
    if (++dt.minute < 60) return;
    dt.minute = 0;
    if (++dt.hour > 23) {
        dt.hour = 0;
        AddDays(dt, 1);
    }
}

}  // namespace qm
