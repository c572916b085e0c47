/*
 * Computes the moments of a job's schedule and picks the jobs that are due. NextRun and
 * PreviousRun share one search that runs forward or back; DueJobs asks PreviousRun for the latest
 * moment up to now and compares it with the job's last run. Nothing here starts a job: the caller
 * takes the descriptions from DueJobs and reports the start and end of runs through SetRunning.
 */
#include "server/jobs/scheduler.h"

#include "server/base/serverclock.h"

namespace qm::server {

namespace {

DateTime At(int year, int month, int day, int hour, int minute, int second = 0) {
    return DateTime{static_cast<std::uint16_t>(year), static_cast<std::uint16_t>(month),
                    static_cast<std::uint16_t>(day),  static_cast<std::uint16_t>(hour),
                    static_cast<std::uint16_t>(minute), static_cast<std::uint16_t>(second)};
}

// Goes through second numbers so that month and year ends carry over; a negative count goes back.
DateTime AddDays(const DateTime& t, int days) { return FromSecondNumber(SecondNumber(t) + std::int64_t{days} * 86400); }

bool Before(const DateTime& a, const DateTime& b) { return SecondNumber(a) < SecondNumber(b); }

// The moment of a Once or Now job: its date, hour and minute, at second 0. The sixth
// schedule word is the weekday for every frequency (the console stores a Now job's now +
// 60 s with the weekday there), so it never counts as a second.
std::optional<DateTime> SingleMoment(const JobRecord& job) {
    if (!IsValidDate(job.ScheduleYear(), job.ScheduleMonth(), job.ScheduleDay())) return std::nullopt;
    return At(job.ScheduleYear(), job.ScheduleMonth(), job.ScheduleDay(), job.ScheduleHour(), job.ScheduleMinute());
}

// Searches day by day (or month by month) in one direction for the first moment of the
// job's schedule on the near side of t. step is +1 (forward) or -1 (back).
std::optional<DateTime> Search(const JobRecord& job, const DateTime& t, int step) {
    // Hourly is exempt from the hour check because it takes its hour from t, not from the record.
    const int hour = job.ScheduleHour();
    const int minute = job.ScheduleMinute();
    if (minute > 59 || (job.Frequency() != JobRecord::kHourly && hour > 23)) return std::nullopt;
    // A moment equal to t counts in both directions, so a job set for 12:00 is already due when
    // DueJobs is called at 12:00:00.
    auto onSide = [&](const DateTime& m) { return step > 0 ? !Before(m, t) : !Before(t, m); };

    switch (job.Frequency()) {
        case JobRecord::kHourly: {
            // The candidate lies in t's own hour, so one step is enough. With minute 15 and t at
            // 10:20:00, back gives 10:15 and forward 11:15.
            DateTime m = At(t.year, t.month, t.day, t.hour, minute);
            if (!onSide(m)) m = FromSecondNumber(SecondNumber(m) + step * 3600);
            return m;
        }
        case JobRecord::kDaily:
        case JobRecord::kWeekly: {
            const int weekday = job.ScheduleWeekday() & 0xFF;
            if (job.Frequency() == JobRecord::kWeekly && (weekday < 1 || weekday > 7)) return std::nullopt;
            // Today's moment may lie on the wrong side of t. For a Weekly job at 09:00 with t at
            // 10:00 on its weekday, the forward search fails at i = 0 and finds the moment at i =
            // 7.
            for (int i = 0; i <= 8; ++i) {
                DateTime day = AddDays(At(t.year, t.month, t.day, 0, 0), step * i);
                DateTime m = At(day.year, day.month, day.day, hour, minute);
                if (job.Frequency() == JobRecord::kWeekly && WeekdayOf(m) != weekday) continue;
                if (onSide(m)) return m;
            }
            return std::nullopt;
        }
        case JobRecord::kMonthly: {
            const int dayOfMonth = job.ScheduleDay();
            if (dayOfMonth < 1 || dayOfMonth > 31) return std::nullopt;
            int year = t.year;
            int month = t.month;
            // Months without the day are passed over: day 31 at 09:00, searched forward from 31
            // January 10:00, fails in January, skips February and gives 31 March.
            for (int i = 0; i <= 24; ++i) {
                if (IsValidDate(year, month, dayOfMonth)) {
                    DateTime m = At(year, month, dayOfMonth, hour, minute);
                    if (onSide(m)) return m;
                }
                month += step;
                if (month > 12) month = 1, ++year;
                if (month < 1) month = 12, --year;
            }
            return std::nullopt;
        }
        default:
            return std::nullopt;
    }
}

}  // namespace

// Once and Now have a single moment, so there is nothing to search: it lies on the right side or
// there is none.
std::optional<DateTime> Scheduler::NextRun(const JobRecord& job, const DateTime& after) {
    if (job.Frequency() == JobRecord::kOnce || job.Frequency() == JobRecord::kNow) {
        auto m = SingleMoment(job);
        if (m && !Before(*m, after)) return m;
        return std::nullopt;
    }
    return Search(job, after, +1);
}

std::optional<DateTime> Scheduler::PreviousRun(const JobRecord& job, const DateTime& atOrBefore) {
    if (job.Frequency() == JobRecord::kOnce || job.Frequency() == JobRecord::kNow) {
        auto m = SingleMoment(job);
        if (m && !Before(atOrBefore, *m)) return m;
        return std::nullopt;
    }
    return Search(job, atOrBefore, -1);
}

// Replaces the whole entry, which also clears running and held. When a run of the old record is
// still going on, HoldWhileRunning has to come after this call, not before.
void Scheduler::Add(const JobRecord& job, std::optional<DateTime> lastRun) {
    jobs_[job.Description().Str()] = Entry{job, lastRun};
}

void Scheduler::Remove(const std::string& description) { jobs_.erase(description); }

// Only the latest moment is considered, so several missed ones lead to one run.
std::vector<std::string> Scheduler::DueJobs(const DateTime& now) {
    std::vector<std::string> due;
    for (auto& [description, entry] : jobs_) {
        // Skipped before lastRun is touched, so the moment stays open until the run ends.
        if (entry.held) continue;
        auto moment = PreviousRun(entry.job, now);
        if (!moment) continue;
        if (entry.lastRun && !Before(*entry.lastRun, *moment)) continue;
        // For a Daily job at 10:00, a call at 10:59:59 still finds it due (3599 seconds), one at
        // 11:00:00 does not.
        if (SecondNumber(now) - SecondNumber(*moment) >= kCatchUpSeconds) continue;
        // Recorded even while the job runs; otherwise the skipped moment would start it as soon as
        // that run ended. So lastRun holds a scheduled moment, not the time of an actual start.
        entry.lastRun = moment;
        if (!entry.running) due.push_back(description);
    }
    return due;
}

void Scheduler::SetRunning(const std::string& description, bool running) {
    auto it = jobs_.find(description);
    if (it == jobs_.end()) return;
    it->second.running = running;
    it->second.held = false;
}

void Scheduler::HoldWhileRunning(const std::string& description) {
    auto it = jobs_.find(description);
    if (it == jobs_.end()) return;
    it->second.running = true;
    it->second.held = true;
}

std::optional<DateTime> Scheduler::LastRun(const std::string& description) const {
    auto it = jobs_.find(description);
    return it == jobs_.end() ? std::nullopt : it->second.lastRun;
}

}  // namespace qm::server
