#pragma once
// A temporary volume tree for the NLM's tests: made with mkdtemp, removed afterwards.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/scan/scanner.h"
#include "wire/jobrecord.h"

namespace qm::server::testing {

inline const std::string kEicar(Scanner::kTestString);
// What the engine reports for it with the project's test signature (the mark is the
// engine's, for a signature outside the official databases).
inline const std::string kEicarName = "EICAR-Test-File.UNOFFICIAL";

class TempTree {
public:
    TempTree() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qmnlm.XXXXXX").string();
        char* made = ::mkdtemp(pattern.data());
        if (made != nullptr) root_ = made;
    }
    ~TempTree() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::filesystem::path& Root() const { return root_; }
    std::filesystem::path Path(const std::string& relative) const { return root_ / relative; }

    void Write(const std::string& relative, const std::string& content) const {
        auto path = Path(relative);
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }
    std::string Read(const std::string& relative) const {
        std::ifstream in(Path(relative), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    bool Exists(const std::string& relative) const { return std::filesystem::exists(Path(relative)); }

private:
    std::filesystem::path root_;
};

// Now as a server sees it in the time zone UTC0 (a qmserver child run with TZ=UTC0).
inline DateTime UtcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    ::gmtime_r(&now, &t);
    return DateTime{static_cast<std::uint16_t>(t.tm_year + 1900), static_cast<std::uint16_t>(t.tm_mon + 1),
                    static_cast<std::uint16_t>(t.tm_mday), static_cast<std::uint16_t>(t.tm_hour),
                    static_cast<std::uint16_t>(t.tm_min), static_cast<std::uint16_t>(t.tm_sec)};
}

// A scan job on SYS: from the root, all directories, files *.COM *.EXE, scan only.
inline JobRecord ScanJob(const std::string& description = "Daily scan") {
    JobRecord job;
    job.SetDescription(description);
    job.SetServerName("FS1");
    job.SetVolume("SYS:");
    job.SetStartPath("\\");
    job.SetLogFile("QM000001.LOG");
    job.SetAction(JobRecord::kScanOnly);
    job.SetDirMode(1);
    job.SetFileMode(1);
    job.SetFileMask(1, "*.COM");
    job.SetFileMask(2, "*.EXE");
    job.SetOperation(JobRecord::kScanPrograms);
    job.SetFrequency(JobRecord::kDaily);
    return job;
}

// Holds the runs of one job at their start until opened, and notes every run that began, in
// order. Its hook keeps what it needs alive, and the gate opens when it goes, so declare it
// after the server whose runs it holds.
class RunGate {
public:
    explicit RunGate(std::string held) : state_(std::make_shared<State>()) { state_->held = std::move(held); }
    ~RunGate() { Open(); }
    RunGate(const RunGate&) = delete;
    RunGate& operator=(const RunGate&) = delete;

    std::function<void(const JobRecord&)> Hook() const {
        return [state = state_](const JobRecord& job) {
            std::unique_lock lock(state->mutex);
            state->begun.push_back(job.Description().Str());
            state->changed.notify_all();
            if (job.Description().Str() == state->held)
                state->changed.wait_for(lock, std::chrono::seconds(60), [&] { return state->open; });
        };
    }
    void Open() {
        std::lock_guard lock(state_->mutex);
        state_->open = true;
        state_->changed.notify_all();
    }
    // Waits (up to ten seconds) until that many runs have begun; the runs begun.
    std::vector<std::string> WaitForRuns(std::size_t count) const {
        std::unique_lock lock(state_->mutex);
        state_->changed.wait_for(lock, std::chrono::seconds(10), [&] { return state_->begun.size() >= count; });
        return state_->begun;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::string held;
        bool open = false;
        std::vector<std::string> begun;
    };
    std::shared_ptr<State> state_;
};

}  // namespace qm::server::testing
