#pragma once
// The NLM's clock: the server's local date and time for schedules and log lines, and a
// monotonic count of milliseconds for waits. Tests use the virtual one.
#include <cstdint>
#include <mutex>

#include "wire/datetime.h"

namespace qm::server {

class ServerClock {
public:
    virtual ~ServerClock() = default;
    virtual DateTime LocalNow() const = 0;
    virtual std::int64_t MonotonicMs() const = 0;
    // Milliseconds until the local time's next whole second (1..1000), so a loop that
    // wakes then sees a scheduled moment as soon as it comes.
    virtual int MsUntilNextSecond() const = 0;
};

class RealServerClock : public ServerClock {
public:
    DateTime LocalNow() const override;
    std::int64_t MonotonicMs() const override;
    int MsUntilNextSecond() const override;
};

// Local time stands still until a test sets or advances it, from any thread.
class VirtualServerClock : public ServerClock {
public:
    explicit VirtualServerClock(DateTime start) : now_(start) {}
    DateTime LocalNow() const override;
    std::int64_t MonotonicMs() const override;
    int MsUntilNextSecond() const override { return 1000; }
    void Set(DateTime now);
    void AdvanceSeconds(std::int64_t seconds);

private:
    mutable std::mutex mutex_;
    DateTime now_;
    std::int64_t ms_ = 0;
};

// Civil calendar arithmetic on local date-times (no time zone: the server's wall clock).
std::int64_t SecondNumber(const DateTime& t);  // seconds since 1 January 1970
DateTime FromSecondNumber(std::int64_t seconds);
int DaysInMonth(int year, int month);
int WeekdayOf(const DateTime& t);  // 1 Sunday .. 7 Saturday
bool IsValidDate(int year, int month, int day);

}  // namespace qm::server
