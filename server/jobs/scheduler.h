#pragma once
// When the NLM's active jobs run. A job runs at each scheduled moment of its frequency, in
// the server's local time: Once at its date and time, Hourly at its minute, Daily at its
// hour and minute, Weekly on its weekday, Monthly on its day (a month without that day is
// skipped), Now at second 0 of the minute stored in it. A moment that lies less than an
// hour back and has not been run yet is due, so a job whose moment passed while the server
// was down (or before it was submitted) runs once at once; an older moment is let go. A job
// that is still running (or waiting for a job slot) when its next moment comes skips that
// moment, unless its record was replaced meanwhile: the new record's moments wait for that run.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "wire/datetime.h"
#include "wire/jobrecord.h"

namespace qm::server {

class Scheduler {
public:
    static constexpr std::int64_t kCatchUpSeconds = 3600;

    // The first scheduled moment at or after the given time, or none (a Once job whose
    // moment lies before it, a job without schedule, a schedule that names no real moment).
    static std::optional<DateTime> NextRun(const JobRecord& job, const DateTime& after);
    // The last scheduled moment at or before the given time, or none.
    static std::optional<DateTime> PreviousRun(const JobRecord& job, const DateTime& atOrBefore);

    // Adds or replaces a job, not running. lastRun is the moment of its last run when that
    // is known (a job reloaded at start); a newly submitted job has none.
    void Add(const JobRecord& job, std::optional<DateTime> lastRun = std::nullopt);
    void Remove(const std::string& description);

    // The jobs due at this time; each is remembered as run for its moment.
    std::vector<std::string> DueJobs(const DateTime& now);

    // While a job runs, a moment that comes is skipped: a job never runs twice at once.
    void SetRunning(const std::string& description, bool running);
    // The job's record was replaced while a run of the old one goes on: it counts as running,
    // and its moments are kept until SetRunning(false), then run as missed moments are.
    void HoldWhileRunning(const std::string& description);
    std::optional<DateTime> LastRun(const std::string& description) const;

private:
    struct Entry {
        JobRecord job;
        std::optional<DateTime> lastRun;
        bool running = false;
        bool held = false;  // moments kept for the end of the run (HoldWhileRunning)
    };
    std::map<std::string, Entry> jobs_;
};

}  // namespace qm::server
