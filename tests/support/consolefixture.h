#pragma once
// The whole console on the test seams, attached to qmservers on loopback: a workstation
// description made here with drive C: and the server volumes in a temporary directory,
// the real NCP-lite shell and IPX over UDP on the virtual clock, scripted keys.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/console.h"
#include "platform/hostdosfiles.h"
#include "platform/presentbeforewaits.h"
#include "platform/programexit.h"
#include "platform/testing/testplatform.h"
#include "support/loopback.h"
#include "support/page.h"
#include "support/tempdir.h"
#include "wire/descriptionwords.h"

namespace qm::testing {

struct ServerSpec {
    ServerSpec(std::string serverName, std::string words, std::string lines = "")
        : name(std::move(serverName)), nlmWords(std::move(words)), moreLines(std::move(lines)) {}
    std::string name;
    std::string nlmWords;   // "password SECRET", "silent", ...
    std::string moreLines;  // further description lines, "user JOE\n"
};

struct MapSpec {
    char letter;
    std::string server;
    std::string path;  // inside SYS:
};

inline JobRecord NamedJob(std::string_view description, std::uint8_t frequency = JobRecord::kDaily) {
    JobRecord job;
    job.SetDescription(description);
    job.SetFrequency(frequency);
    job.SetScheduleHour(2);
    job.SetScheduleMinute(30);
    return job;
}

// Notes which of the watched texts the user saw at any moment on the page.
class WatchingDisplay final : public Display {
public:
    void Present(const TextPage& page) override {
        for (auto& [text, seen] : watched)
            for (int row = 1; row <= 25 && !seen; ++row) seen = page.RowText(row).find(text) != std::string::npos;
    }
    std::map<std::string, bool> watched;
};

class ConsoleHarness : public qm::testing::ReadsThePage<ConsoleHarness> {
public:
    ConsoleHarness(std::vector<ServerSpec> servers, std::vector<MapSpec> maps, std::vector<std::string> arguments = {}) {
        tmp.MakeDir("c");
        tmp.MakeDir("c/qm");
        description.home = "C:\\QM";
        description.drives.push_back({'C', tmp / "c", ""});
        std::uint32_t network = 1;
        for (const ServerSpec& spec : servers) {
            const std::string volume = tmp.MakeDir(spec.name + "sys");
            char net[9];
            std::snprintf(net, sizeof net, "%08X", network);
            std::string error;
            auto d = server::ParseServerDescription("server " + spec.name + "\nlisten 127.0.0.1:0\nnetwork " + net +
                                                        "\nvolume SYS: " + QuoteDescriptionWord(volume) +
                                                        "\nuser ADMIN\n" + spec.moreLines + "connection 3 ADMIN 127.0.0.1:4003" + TestKeyWords() + "\n"
                                                        "nlm 127.0.0.1:0 socket 8374 " + spec.nlmWords + "\n",
                                                    "test", error);
            if (!d) throw std::runtime_error(error);
            running.push_back(std::make_unique<RunningServer>(*d));
            WorkstationDescription::Server s;
            s.name = spec.name;
            s.host = "127.0.0.1";
            s.port = (*running.back())->NcpPort();
            s.connection = 3;
            s.network = network++;
            s.key = TestKey();
            description.servers.push_back(s);
            description.volumes.push_back({spec.name, "SYS:", volume});
        }
        for (const MapSpec& m : maps) description.maps.push_back({m.letter, m.server, "SYS:", m.path});
        t.environment.arguments = std::move(arguments);
        shell = std::make_unique<UdpNetWareShell>(t.clock, description, seal);
        ipx = std::make_unique<UdpIpx>(t.clock, description, seal);
    }

    // Runs the console until it ends (the exit code) or waits for a key after the
    // script (-1; the page then shows what the user sees at that moment).
    int Run() {
        setup.workstation = description;
        dos = std::make_unique<HostDosFiles>(description);
        platform = std::make_unique<Platform>(Platform{t.clock, t.page, *display, t.keyboard, t.mouse, t.speaker,
                                                       t.allocator, t.out, t.environment, t.printer, *dos, *shell,
                                                       ipxSeam ? *ipxSeam : *ipx, t.child});
        console = std::make_unique<Console>(PresentingBeforeWaits(), country, setup);
        console->windows.ClockOn = false;
        try {
            console->Run();
        } catch (const ProgramExit& exit) {
            return exit.code;
        } catch (const KeyScriptEnded&) {
            return -1;
        }
    }

    // A server's job list file in the program directory: the records, a random byte
    // and the check byte.
    void WriteListFile(const std::string& server, const std::vector<JobRecord>& jobs) const {
        std::string bytes;
        unsigned sum = 0;
        for (const JobRecord& job : jobs)
            for (std::uint8_t b : job.bytes) {
                bytes.push_back(static_cast<char>(b));
                sum += b;
            }
        bytes.push_back('\x11');
        sum += 0x11;
        bytes.push_back(static_cast<char>((256 - sum % 256) % 256));
        tmp.Write("c/qm/" + server + ".QMN", bytes);
    }
    // The records of a list file (none when there is no file).
    std::vector<JobRecord> ListFileJobs(const std::string& server) const {
        std::vector<JobRecord> jobs;
        if (!tmp.Exists("c/qm/" + server + ".QMN")) return jobs;
        const std::string bytes = tmp.Read("c/qm/" + server + ".QMN");
        for (std::size_t at = 0; at + JobRecord::kSize <= bytes.size(); at += JobRecord::kSize) {
            JobRecord& job = jobs.emplace_back();
            std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                      bytes.begin() + static_cast<std::ptrdiff_t>(at + JobRecord::kSize), job.bytes.begin());
        }
        return jobs;
    }
    // The descriptions in a list file, or "none" when there is no file.
    std::string ListFileDescriptions(const std::string& server) const {
        if (!tmp.Exists("c/qm/" + server + ".QMN")) return "none";
        std::string out;
        for (const JobRecord& job : ListFileJobs(server)) out += (out.empty() ? "" : ",") + job.Description().Str();
        return out;
    }

    // The machine's seams as the program sees them: presenting the page before each wait.
    Platform& PresentingBeforeWaits() {
        waits = std::make_unique<PresentBeforeWaits>(*platform);
        return waits->platform();
    }

    void Watch(std::initializer_list<std::string> texts) {
        for (const auto& text : texts) watching.watched[text] = false;
    }
    bool Seen(const std::string& text) const {
        auto it = watching.watched.find(text);
        return it != watching.watched.end() && it->second;
    }

    const TextPage& Page() const { return t.page; }
    // The job list rows as the user reads them: description and schedule, trimmed.
    std::string ListRow(int visibleRow) const {
        std::string text = Row(8 + visibleRow, 5, 73);
        return text.substr(0, text.find_last_not_of(' ') + 1);
    }
    // The submit mark's column of a visible row.
    char Mark(int visibleRow) const { return Row(8 + visibleRow, 74, 74)[0]; }
    std::string Bar() const {
        std::string bar = Row(25);
        return bar.substr(0, bar.find_last_not_of(' ') + 1);
    }

    TempDir tmp;
    std::vector<std::unique_ptr<RunningServer>> running;
    WorkstationDescription description;
    TestPlatform t;
    WatchingDisplay watching;
    // What the page is presented to; a test may put its own in.
    Display* display = &watching;
    // The IPX driver the program uses; a test may put its own around ipx.
    Ipx* ipxSeam = nullptr;
    FixedCountry country;
    std::unique_ptr<HostDosFiles> dos;
    host::DatagramSeal seal;
    std::unique_ptr<UdpNetWareShell> shell;
    std::unique_ptr<UdpIpx> ipx;
    std::unique_ptr<Platform> platform;
    std::unique_ptr<PresentBeforeWaits> waits;
    ConsoleSetup setup;
    std::unique_ptr<Console> console;
};

}  // namespace qm::testing
