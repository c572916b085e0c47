#pragma once
// The site of the tests that ask qmserver for the NLM's work: its volumes SYS: and VOL1:
// and its state directory, a console on it through the console's own NlmLink and
// NlmRequests, and the description the qmserver program reads.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "console/joblist.h"
#include "nlmlink/requests.h"
#include "platform/hostdosfiles.h"
#include "server/jobs/jobstore.h"
#include "support/loopback.h"
#include "support/testsignatures.h"
#include "volumefixture.h"
#include "wire/descriptionwords.h"

namespace qm::server::testing {

inline constexpr DateTime kStart{2024, 3, 7, 9, 0, 0};

inline DateTime Plus(const DateTime& t, std::int64_t seconds) {
    return FromSecondNumber(SecondNumber(t) + seconds);
}

// A job as the console makes it: its schedule words set by the console's own function
// (year .. minute, then the weekday in the sixth word).
inline JobRecord ScanJob(std::string_view description, std::uint8_t frequency, const DateTime& at) {
    JobRecord job = ScanJob(std::string(description));
    job.SetStartPath("USERS\\BOB");
    job.SetFrequency(frequency);
    SetJobSchedule(job, at);
    return job;
}

// Where the console's log viewer looks for a job's log (a text of capacity 255).
inline std::string ConsoleLogPath(const JobRecord& job) {
    const std::string server = job.ServerName().Str();
    std::string path;
    if (job.Volume() != "*")
        path = server + "\\" + job.Volume().Str() + job.StartPath().Str();
    else if (!job.IsAccessMonitoringJob())
        path = server + "\\SYS:" + job.StartPath().Str();
    else
        path = server + "\\SYS:\\QM";
    if (path.empty() || path.back() != '\\') path += '\\';
    return PText<255>(path + job.LogFile().Str()).Str();
}

// A server with the volumes SYS: and VOL1: and a state directory, and a console on it.
struct Site {
    TempTree tree;
    VirtualServerClock clock{kStart};

    Site() {
        for (const char* d : {"SYS", "VOL1", "STATE"}) std::filesystem::create_directories(tree.Path(d));
    }
    ServerDescription Description(bool accessMonitoring = true) const {
        auto d = qm::testing::SampleServer();
        d.volumes = {{"SYS", tree.Path("SYS").string()}, {"VOL1", tree.Path("VOL1").string()}};
        d.stateDirectory = tree.Path("STATE").string();
        d.accessMonitoring = accessMonitoring;
        return d;
    }
    // The log as the console reads it: the viewer's path through the workstation's files.
    std::optional<std::string> ReadLog(const JobRecord& job) const {
        WorkstationDescription station;
        station.servers.push_back({});
        station.servers.back().name = "FS1";
        station.volumes.push_back({"FS1", "SYS:", tree.Path("SYS").string()});
        station.volumes.push_back({"FS1", "VOL1:", tree.Path("VOL1").string()});
        HostDosFiles files(station);
        DosHandle handle = 0;
        if (files.Open(ConsoleLogPath(job), 0x40, handle) != 0) return std::nullopt;
        std::string text;
        char buffer[4096];
        std::uint16_t done = 0;
        while (files.Read(handle, buffer, sizeof buffer, done) == 0 && done > 0) text.append(buffer, done);
        files.Close(handle);
        return text;
    }
};

struct Console {
    explicit Console(qm::testing::RunningServer& server) : Console(server->NcpPort()) {}
    explicit Console(std::uint16_t ncpPort)
        : station({{"FS1", ncpPort}}), link(*station.ipx, *station.services, station.clock), requests(link) {
        EXPECT_TRUE(requests.RequestConnect("FS1"));
    }
    nlm::JobResult Result(const JobRecord& job) {
        nlm::JobResult result;
        if (!requests.RequestJobResult(job, result)) return nlm::JobResult{0xEEEE};
        return result;
    }
    // Asks until the result is no longer waiting or working; the codes seen, in order,
    // after those given.
    std::vector<std::uint16_t> ResultsUntilFinished(const JobRecord& job, nlm::JobResult& last,
                                                    std::vector<std::uint16_t> seen = {}) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        do {
            last = Result(job);
            if (seen.empty() || seen.back() != last.code) seen.push_back(last.code);
        } while ((last.code == nlm::JobResult::kWaitingToStart || last.code == nlm::JobResult::kWorking) &&
                 std::chrono::steady_clock::now() < deadline);
        return seen;
    }
    qm::testing::Workstation station;
    NlmLink link;
    NlmRequests requests;
};

// Lets the server's loop run one whole tick on the clock as it is now.
inline void WaitForATick(qm::testing::RunningServer& server) { server.WaitForATick(); }

inline void MakeSparseFile(const std::filesystem::path& path, off_t size) {
    const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    ASSERT_TRUE(fd.Valid());
    ASSERT_EQ(::ftruncate(fd.Get(), size), 0);
}

// Waits up to five seconds for a condition.
inline bool WaitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 500; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// The description of the server FS1 on the site's SYS: volume and state directory (or
// none), as the qmserver program reads it: the lines given (its connections, its NLM) and
// the test signature. Only its owner may read it, as it may hold the NLM's password.
inline std::filesystem::path WriteDescription(const Site& site, const std::string& lines, bool withState = true) {
    const auto config = site.tree.Path("fs.cfg");
    std::ofstream(config) << "server FS1\nlisten 127.0.0.1:0\n" << lines
                          << "volume SYS: " << QuoteDescriptionWord(site.tree.Path("SYS").string()) << "\n"
                          << (withState ? "state " + QuoteDescriptionWord(site.tree.Path("STATE").string()) + "\n" : "")
                          << qm::testing::TestSignaturesLine();
    std::filesystem::permissions(config, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    return config;
}

inline void StoreJob(const Site& site, const JobRecord& job) {
    JobStore store(site.tree.Path("STATE").string());
    std::string error;
    ASSERT_TRUE(store.Load(error)) << error;
    ASSERT_TRUE(store.Submit(job, error)) << error;
}

inline const std::string kMonitoringLog = "SYS/QM/QMACCESS.LOG";

inline const std::string kWatching = "File access monitoring watches ";

}  // namespace qm::server::testing
