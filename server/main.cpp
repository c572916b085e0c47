// qmserver: a simulated file server with the Quillmar NLM, run from a server description.
#include <signal.h>
#include <sys/uio.h>
#include <systemd/sd-daemon.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "server/protocol/fileserver.h"
#include "server/base/percentescape.h"
#include "server/scan/scanprocesses.h"
#include "server/base/serverdescription.h"
#include "server/base/serverlog.h"

namespace {

// A signal handler gets no context argument, so it reaches the server through this pointer. Null
// means there is no server to tell, and the signal is ignored.
qm::server::FileServer* running = nullptr;

void OnSignal(int signal) {
    if (!running) return;
    // Each is a flag and a write to the server's pipe: safe in a handler.
    if (signal == SIGHUP) running->Reload();
    else running->Stop();
}

const char* kUsage =
    "Usage: qmserver --config FILE\n"
    "Runs one simulated file server (bindery, connections, volumes over NCP-lite) and its\n"
    "Quillmar NLM over IPX/UDP until SIGTERM or SIGINT; SIGHUP reloads the signatures\n"
    "and the description's connections, users and groups.\n"
    "When ready it prints \"ready NAME ncp=IP:PORT nlm=IP:PORT\" on stdout and, with\n"
    "NOTIFY_SOCKET set, tells systemd; logs go to stderr (job starts, ends and finds too;\n"
    "with priorities, and finds as entries of their own, when stderr is the journal).\n\n"
    "  --config FILE   the server description\n"
    "  --help          this text\n"
    "  --version       the version\n";

// One journal entry of the fields given; false when the journal did not take it.
bool SendToJournal(const std::vector<std::string>& fields) {
    // libsystemd reports success when the journal's socket is not there at all, so a
    // missing socket is looked for first: that find then becomes a line.
    if (::access("/run/systemd/journal/socket", F_OK) != 0) return false;
    std::vector<iovec> parts;
    parts.reserve(fields.size());
    for (const std::string& field : fields) parts.push_back({const_cast<char*>(field.data()), field.size()});
    return sd_journal_sendv(parts.data(), static_cast<int>(parts.size())) == 0;
}

void TellSystemdReloading(bool reloading) {
    // MONOTONIC_USEC goes with RELOADING=1 for the systemd versions that ask for it.
    if (reloading) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const unsigned long long usec =
            static_cast<unsigned long long>(now.tv_sec) * 1000000ULL + static_cast<unsigned long long>(now.tv_nsec) / 1000ULL;
        sd_notifyf(0, "RELOADING=1\nMONOTONIC_USEC=%llu", usec);
    } else {
        sd_notify(0, "READY=1");
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The engine's own process, which qmserver starts from this program (docs/NLM.md).
    if (argc == 2 && std::strcmp(argv[1], "--engine-process") == 0) return qm::server::RunEngineProcess(3, 4);
    const qm::server::ServerLog log(STDERR_FILENO,
                                    qm::server::ServerLog::IsJournalStream(STDERR_FILENO, std::getenv("JOURNAL_STREAM")),
                                    SendToJournal);
    using Priority = qm::server::ServerLog::Priority;
    std::string config;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (arg == "--version") {
            std::cout << "qmserver 7.01\n";
            return 0;
        }
        if (arg == "--config" && i + 1 < argc) {
            config = argv[++i];
        } else if (arg.rfind("--config=", 0) == 0) {
            config = arg.substr(9);
        } else {
            log.Line(Priority::kError, "unknown argument \"" + arg + "\"");
            std::cerr << kUsage;
            return 2;
        }
    }
    if (config.empty()) {
        log.Line(Priority::kError, "--config FILE is required");
        std::cerr << kUsage;
        return 2;
    }
    std::string error;
    std::vector<std::string> warnings;
    auto description = qm::server::LoadServerDescription(config, error, warnings);
    if (!description || !qm::server::CheckServerDirectories(*description, config, error)) {
        log.Line(Priority::kError, error);
        return 2;
    }
    for (const auto& w : warnings) log.Line(Priority::kWarning, "warning: " + w);
    // The engine is compiled, and files are scanned, in processes of this program's own.
    description->engineProgram = "/proc/self/exe";

    auto server = std::make_unique<qm::server::FileServer>(std::move(*description), log.Lines());
    server->ReportJobsTo(log);
    server->WhenReloading(TellSystemdReloading);
    if (!server->Start(error)) {
        log.Line(Priority::kError, error);
        return 1;
    }
    server->SetDescriptionFile(config);
    running = server.get();
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    std::cout << server->ReadyLine() << std::endl;
    // Under systemd (Type=notify) the service counts as started from here; without
    // NOTIFY_SOCKET this does nothing.
    sd_notify(0, "READY=1");
    server->Run();
    running = nullptr;
    // A compile of the signatures still running is not waited for: the server's end lets
    // go of it, and the process ends without the exit handlers that it would race with.
    const bool compiling = server->Engine().Reloading();
    server.reset();
    if (compiling) {
        std::cout.flush();
        std::cerr.flush();
        std::_Exit(0);
    }
    return 0;
}
