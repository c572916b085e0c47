// A station as the console is one: it connects to a running qmserver's NLM and submits scan
// jobs, each sealed with its connection's key, and waits for each job's result.
// scripts/bench-scanner.sh drives it:
//   bench_station NCP_IP:PORT CONNECTION KEY_FILE
// KEY_FILE holds the connection's key (64 hex digits). Each line on standard input
//   run NAME START_PATH LOGFILE QUICK RESTORE WARN
// submits a job described NAME on SYS: from START_PATH (every file, action 4: report only),
// due at once, with QuickScan, RestoreAccessDate and WarnCompressed as given (0 or 1), and
// answers when its result came, timed from the submit to the result:
//   ms=12.345 scanned=10000 found=100 left=100 code=1
// The job is deactivated afterwards. End of input ends the program.
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "files/startuptrace.h"
#include "host/datagramseal.h"
#include "netware/netwareservices.h"
#include "nlmlink/requests.h"
#include "platform/realclock.h"
#include "platform/testing/recorders.h"
#include "platform/udpipx.h"
#include "platform/udpnetwareshell.h"

namespace {

using qm::JobRecord;

// A job due at once: its moment is this minute, which has begun.
JobRecord BenchJob(const std::string& name, const std::string& start, const std::string& logFile, bool quick,
                   bool restore, bool warn) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    JobRecord job;
    job.SetDescription(name);
    job.SetServerName("FS1");
    job.SetVolume("SYS:");
    job.SetStartPath(start);
    job.SetLogFile(logFile);
    job.SetAction(JobRecord::kScanOnly);
    job.SetDirMode(1);
    job.SetFileMode(1);  // no masks: every file
    job.SetOperation(JobRecord::kScanPrograms);
    job.SetQuickScan(quick ? 1 : 0);
    job.SetRestoreAccessDate(restore ? 1 : 0);
    job.SetWarnCompressed(warn ? 1 : 0);
    job.SetFrequency(JobRecord::kOnce);
    job.SetScheduleYear(static_cast<std::uint16_t>(local.tm_year + 1900));
    job.SetScheduleMonth(static_cast<std::uint16_t>(local.tm_mon + 1));
    job.SetScheduleDay(static_cast<std::uint16_t>(local.tm_mday));
    job.SetScheduleHour(static_cast<std::uint16_t>(local.tm_hour));
    job.SetScheduleMinute(static_cast<std::uint16_t>(local.tm_min));
    job.SetScheduleWeekday(static_cast<std::uint16_t>(local.tm_wday + 1));
    job.SetChecksum(job.ComputeChecksum());
    return job;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s NCP_IP:PORT CONNECTION KEY_FILE\n", argv[0]);
        return 2;
    }
    const std::string endpoint = argv[1];
    std::string keyText;
    std::ifstream(argv[3]) >> keyText;
    const auto key = qm::host::ParseSealKey(keyText);
    const std::size_t colon = endpoint.rfind(':');
    if (!key || colon == std::string::npos) {
        std::fprintf(stderr, "%s: a key of 64 hex digits and an endpoint IP:PORT are needed\n", argv[0]);
        return 2;
    }
    qm::RealClock clock;
    qm::WorkstationDescription description;
    qm::WorkstationDescription::Server fs1;
    fs1.name = "FS1";
    fs1.host = endpoint.substr(0, colon);
    fs1.port = static_cast<std::uint16_t>(std::stoul(endpoint.substr(colon + 1)));
    fs1.connection = static_cast<std::uint8_t>(std::stoul(argv[2]));
    fs1.network = 1;
    fs1.key = key;
    description.servers.push_back(fs1);
    qm::host::DatagramSeal seal;
    qm::UdpNetWareShell shell(clock, description, seal);
    qm::UdpIpx ipx(clock, description, seal);
    qm::RecordingConsoleOutput out;
    qm::StartupTrace trace(out);
    qm::NetWareServices services(shell, ipx, trace);
    qm::NlmLink link(ipx, services, clock);
    qm::NlmRequests requests(link);
    if (!requests.RequestConnect("FS1")) {
        std::fprintf(stderr, "%s: the NLM of FS1 does not answer\n", argv[0]);
        return 1;
    }
    for (std::string line; std::getline(std::cin, line);) {
        std::istringstream words(line);
        std::string command, name, start, logFile;
        int quick = 0, restore = 0, warn = 0;
        if (!(words >> command >> name >> start >> logFile >> quick >> restore >> warn) || command != "run") continue;
        JobRecord job = BenchJob(name, start, logFile, quick != 0, restore != 0, warn != 0);
        const auto begun = std::chrono::steady_clock::now();
        if (!requests.SubmitJobRequest(job)) {
            std::fprintf(stderr, "%s: the submit got no reply\n", argv[0]);
            return 1;
        }
        qm::nlm::JobResult result;
        for (;;) {
            if (!requests.RequestJobResult(job, result)) {
                std::fprintf(stderr, "%s: a result request got no reply\n", argv[0]);
                return 1;
            }
            if (result.code == qm::nlm::JobResult::kFailed || result.code == qm::nlm::JobResult::kDoneOk) break;
            ::poll(nullptr, 0, 2);
        }
        const auto ended = std::chrono::steady_clock::now();
        requests.DeactivateJobRequest(job);
        std::printf("ms=%.3f scanned=%d found=%d left=%d code=%u\n",
                    std::chrono::duration<double, std::milli>(ended - begun).count(), result.filesScanned,
                    result.virusesFound, result.filesLeft, unsigned{result.code});
        std::fflush(stdout);
    }
    return 0;
}
