#pragma once
// The job actions, the result window and the log viewer on the test seams, with a
// qmserver on loopback whose volume SYS: is a temporary directory, the real NLM link on
// the station's virtual clock, and the job list of server FS1.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "console/jobactions.h"
#include "console/joblist.h"
#include "console/joblistfile.h"
#include "console/jobresultscreen.h"
#include "console/logreader.h"
#include "console/logviewer.h"
#include "files/dosfilepaths.h"
#include "files/random.h"
#include "files/startuptrace.h"
#include "files/tones.h"
#include "platform/country.h"
#include "platform/testing/testplatform.h"
#include "server/base/serverclock.h"
#include "support/hostdrivefiles.h"
#include "support/nohalt.h"
#include "support/loopback.h"
#include "support/page.h"
#include "support/recordingexit.h"
#include "support/tempdir.h"
#include "toolkit/boxes.h"
#include "toolkit/calendar.h"
#include "toolkit/colors.h"
#include "toolkit/errorreport.h"
#include "toolkit/hotkeybar.h"
#include "toolkit/input.h"
#include "toolkit/screentoolkit.h"
#include "toolkit/textfiles.h"
#include "toolkit/windows.h"

namespace qm::testing {

inline JobRecord LoggedJob(std::string_view description, std::uint8_t frequency = JobRecord::kDaily) {
    JobRecord job;
    job.SetDescription(description);
    job.SetServerName("FS1");
    job.SetVolume("SYS:");
    job.SetStartPath("\\");
    job.SetLogFile("QM000003.LOG");
    job.SetOperation(JobRecord::kScanPrograms);
    job.SetAction(JobRecord::kScanOnly);
    job.SetFrequency(frequency);
    job.SetScheduleHour(2);
    job.SetScheduleMinute(30);
    return job;
}

// The server's description, for a test to change before the server starts.
inline server::ServerDescription ServerOn(const std::string& volume) {
    auto d = SampleServer();
    d.volumes.push_back({"SYS", volume});
    return d;
}

// Keeps the page's rows at every presentation, so that a test can read a window that
// refreshes itself until a key comes.
class SnapshotDisplay final : public Display {
public:
    void Present(const TextPage& page) override {
        std::vector<std::string> rows;
        for (int row = 1; row <= 25; ++row) rows.push_back(page.RowText(row, 1, 80));
        frames.push_back(std::move(rows));
        if (onPresent) onPresent(page);
    }
    std::vector<std::vector<std::string>> frames;
    // Sees every presented page (a test that paints them on a terminal model).
    std::function<void(const TextPage&)> onPresent;
};

class ActionsHarness : public qm::testing::ReadsThePage<ActionsHarness> {
public:
    // Without an NLM port the console talks to a qmserver made from `server`.
    explicit ActionsHarness(const std::function<void(server::ServerDescription&)>& change = {}) {
        tmp.MakeDir("c");
        tmp.MakeDir("sys");
        auto d = ServerOn(tmp / "sys");
        if (change) change(d);
        running = std::make_unique<RunningServer>(d);
        station = std::make_unique<Workstation>(std::vector<std::pair<std::string, std::uint16_t>>{
            {"FS1", (*running)->NcpPort()}});
        description.drives.push_back({'C', tmp / "c", ""});
        description.servers = station->description.servers;
        description.volumes.push_back({"FS1", "SYS:", tmp / "sys"});
        description.maps.push_back({'F', "FS1", "SYS:", ""});
        description.home = "C:\\";
        disk = std::make_unique<HostDriveFiles>(description, t, shared, errorReport, NoHalt());
        textFiles = std::make_unique<TextFiles>(shared, disk->dos, disk->files, errorReport, trace);
        link = std::make_unique<NlmLink>(*station->ipx, *station->services, station->clock);
        requests = std::make_unique<NlmRequests>(*link);
        reader = std::make_unique<LogFileReader>(shared, disk->dos, *textFiles, errorReport, t.allocator);

        colors.Startup();
        calendar.Startup();
        windows.Startup();
        input.Startup([this] { boxes.FillButtonCaptions(); });
        windows.ClockOn = false;
        disk->Startup(trace);
        const std::uint8_t fg = colors.Color(color::MainTextFg), bg = colors.Color(color::MainTextBg);
        windows.InitWindow(fg, bg, fg, bg, false, false, false, 0, formWindow);
        windows.SetWindowRect(1, 7, 80, 23, windows.MainWindow);
        windows.OpenWindow(windows.MainWindow);
        EXPECT_TRUE(jobs.NewJobList());
        EXPECT_TRUE(requests->RequestConnect("FS1"));

        actions = std::make_unique<JobActions>(toolkit, boxes, calendar, jobs, *requests);
        result = std::make_unique<JobResultScreen>(toolkit, boxes, calendar, jobs, *requests, formWindow);
        paths = std::make_unique<DosFilePaths>(disk->dos, description);
        listFile = std::make_unique<JobListFile>(toolkit, jobs, disk->files, *paths, boxes, random,
                                                 requests->AccessMonitoringSupported, exit);
        viewer = std::make_unique<LogViewer>(toolkit, boxes, errorReport, disk->files, *textFiles, *reader, jobs,
                                             *requests, *listFile, serverName, formWindow);
    }

    void Add(const JobRecord& job) { jobs.InsertJob(job); }
    // The NLM deletes only a log that it wrote: this has it write the job's log (a run of
    // the job, due at once), then puts the text into that very file.
    void WriteLogOfTheNlm(JobRecord job, const std::string& relative, const std::string& text) {
        std::filesystem::remove(tmp / relative);  // a file the test put there is not the NLM's to write
        job.SetFrequency(JobRecord::kNow);
        const DateTime now = server::RealServerClock().LocalNow();
        SetJobSchedule(job, server::FromSecondNumber(server::SecondNumber(now) - 60));
        ASSERT_TRUE(requests->SubmitJobRequest(job));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        nlm::JobResult last;
        while (!requests->RequestJobResult(job, last) || last.code != nlm::JobResult::kDoneOk) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the NLM did not run " << job.Description().Str();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(tmp.Exists(relative));
        tmp.Write(relative, text);  // the same file, its bytes replaced
    }
    JobRecord& Job(int position) { return jobs.FindJob(position)->record; }
    std::string Descriptions() {
        std::string out;
        for (int i = 1; i <= jobs.JobCount(); ++i) {
            if (i > 1) out += ',';
            out += Job(i).Description().Str();
        }
        return out;
    }
    // Runs a screen until it returns or waits for a key after the script (false).
    template <class F>
    bool Run(F&& screen) {
        try {
            screen();
            return true;
        } catch (const KeyScriptEnded&) {
            return false;
        }
    }
    const TextPage& Page() const { return t.page; }
    std::string Trimmed(int row, int first = 1, int last = 80) const {
        std::string s = Row(row, first, last);
        return s.substr(0, s.find_last_not_of(' ') + 1);
    }
    // The active descriptions the NLM lists in its connect reply.
    std::string Active() {
        EXPECT_TRUE(requests->RequestConnect("FS1"));
        const auto& reply = *requests->LastConnectReply();
        std::string s(reinterpret_cast<const char*>(reply.data()));
        return s.substr(0, s.find(';'));
    }

    TempDir tmp;
    std::unique_ptr<RunningServer> running;
    std::unique_ptr<Workstation> station;
    WorkstationDescription description;
    TestPlatform t;
    SnapshotDisplay display;
    Platform platform{t.clock, t.page, display, t.keyboard, t.mouse, t.speaker, t.allocator, t.out, t.environment,
                      t.printer, t.files, t.netware, t.ipx, t.child};
    SharedState shared;
    StartupTrace trace{t.out};
    Tones tones{t.speaker, t.clock};
    FixedCountry country;
    Colors colors{platform, trace, "/nonexistent-quillmar-dir"};
    Calendar calendar{t.clock, country};
    Windows windows{platform, colors, calendar, tones, trace};
    Input input{platform, shared, colors, windows, calendar, tones, trace, "C:\\QM\\QMCONSOL.EXE"};
    HotKeyBar hotKeys{platform, shared, colors, windows, input};
    ScreenToolkit toolkit{platform, shared, colors, windows, input, hotKeys};
    Boxes boxes{toolkit, tones};
    ErrorReport errorReport{shared, boxes};
    std::unique_ptr<HostDriveFiles> disk;
    std::unique_ptr<TextFiles> textFiles;
    std::unique_ptr<NlmLink> link;
    std::unique_ptr<NlmRequests> requests;
    std::unique_ptr<LogFileReader> reader;
    JobList jobs{shared, t.allocator};
    TextWindow formWindow;
    // The job list file of FS1 in the program directory C:\, which the log viewer writes.
    Text serverName = "FS1";
    Random random{7};
    RecordingExit exit;
    std::unique_ptr<DosFilePaths> paths;
    std::unique_ptr<JobListFile> listFile;
    std::unique_ptr<JobActions> actions;
    std::unique_ptr<JobResultScreen> result;
    std::unique_ptr<LogViewer> viewer;
};

}  // namespace qm::testing
