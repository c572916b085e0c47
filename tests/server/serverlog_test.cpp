// qmserver's own log: priorities when standard error is the journal's stream, and finds
// as journal entries of their own, or as lines when the journal does not take them.
#include "server/base/serverlog.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "console/joblist.h"
#include "host/uniquefd.h"
#include "server/jobs/jobstore.h"
#include "server/base/serverclock.h"
#include "support/childprocess.h"
#include "support/testkeys.h"
#include "support/testsignatures.h"
#include "volumefixture.h"

namespace qm::server {
namespace {

using testing::kEicar;
using testing::kEicarName;
using testing::TempTree;

// What a ServerLog wrote to its descriptor: a pipe read after the log is done.
class Pipe {
public:
    Pipe() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) read_.Reset(ends[0]), write_.Reset(ends[1]);
    }
    int WriteEnd() const { return write_.Get(); }
    std::string Drain() const {
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = ::read(read_.Get(), buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
        return text;
    }

private:
    host::UniqueFd read_, write_;
};

TEST(ServerLog, TheJournalStreamGetsPrioritiesAndAFindGoesToTheJournalOnce) {
    const std::string find = "job \"Night\": SYS:\\APPS\\EICAR.COM infected with " + kEicarName;
    struct Case { bool journal; bool journalTakes; std::string lines; bool sent; };
    for (const auto& c : {Case{false, true,
                               "qmserver: job \"Night\" started\nqmserver: " + find +
                                   "\nqmserver: job \"Night\" failed: 0 files scanned\n",
                               false},
                          Case{true, true, "<6>qmserver: job \"Night\" started\n<3>qmserver: job \"Night\" failed: 0 files scanned\n",
                               true},
                          // A journal that does not take the entry: the find is a line all the same.
                          Case{true, false,
                               "<6>qmserver: job \"Night\" started\n<4>qmserver: " + find +
                                   "\n<3>qmserver: job \"Night\" failed: 0 files scanned\n",
                               true}}) {
        Pipe out;
        std::vector<std::vector<std::string>> entries;
        const ServerLog log(out.WriteEnd(), c.journal, [&](const std::vector<std::string>& fields) {
            entries.push_back(fields);
            return c.journalTakes;
        });
        log.JobStarted("Night");
        log.Found("Night", "SYS:\\APPS\\EICAR.COM", kEicarName);
        log.JobEnded("Night", false, "0 files scanned");
        EXPECT_EQ(out.Drain(), c.lines) << c.journal << c.journalTakes;
        if (!c.sent) {
            EXPECT_TRUE(entries.empty());
            continue;
        }
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0], (std::vector<std::string>{"MESSAGE=qmserver: " + find, "PRIORITY=4",
                                                        "MESSAGE_ID=b8a40fe78ea54bab899da944e8a2f5cb", "QM_JOB=Night",
                                                        "QM_FILE=SYS:\\APPS\\EICAR.COM", "QM_SIGNATURE=" + kEicarName,
                                                        "SYSLOG_IDENTIFIER=qmserver"}));
    }
}

// A name from a volume or the wire may hold any byte: a line never splits, nor starts
// another with a priority of its own.
TEST(ServerLog, ControlCharactersNeitherSplitALineNorForgeOne) {
    Pipe out;
    const ServerLog log(out.WriteEnd(), true);
    log.Found("A\n<3>forged", "SYS:\\X\r\x1b[2J.COM", "Sig\x7f");
    log.Lines()("warning: a\tb");
    log.Lines()("plain");
    EXPECT_EQ(out.Drain(), "<4>qmserver: job \"A%0A<3>forged\": SYS:\\X%0D%1B[2J.COM infected with Sig%7F\n"
                           "<4>qmserver: warning: a%09b\n<6>qmserver: plain\n");
}

TEST(ServerLog, TheJournalStreamIsTheDescriptorsDeviceAndInode) {
    const TempTree tree;
    tree.Write("err", "");
    const host::UniqueFd fd(::open(tree.Path("err").c_str(), O_WRONLY | O_CLOEXEC));
    struct stat status {};
    ASSERT_EQ(::fstat(fd.Get(), &status), 0);
    const std::string device = std::to_string(status.st_dev), inode = std::to_string(status.st_ino);
    struct Case { std::string stream; bool is; };
    for (const auto& c : {Case{device + ":" + inode, true}, Case{device + ":" + std::to_string(status.st_ino + 1), false},
                          Case{std::to_string(status.st_dev + 1) + ":" + inode, false},
                          Case{device + ":" + inode + "x", false}, Case{device, false}, Case{"", false},
                          Case{":" + inode, false}})
        EXPECT_EQ(ServerLog::IsJournalStream(fd.Get(), c.stream.c_str()), c.is) << c.stream;
    EXPECT_FALSE(ServerLog::IsJournalStream(fd.Get(), nullptr));
}

// A server whose state holds a Now job whose moment passed a minute ago (so it runs as
// the server starts, in UTC), over a volume with one infected file.
struct SiteWithAFind {
    TempTree tree;
    std::string description = tree.Path("fs1.conf").string();
    std::string err = tree.Path("err").string();

    SiteWithAFind() {
        tree.Write("SYS/APPS/EICAR.COM", kEicar);
        std::filesystem::create_directories(tree.Path("STATE"));
        tree.Write("fs1.conf", "server FS1\nlisten 127.0.0.1:0\nvolume SYS: " + tree.Path("SYS").string() +
                                   "\nconnection 3 - 127.0.0.1:4003" QM_TEST_KEY "\nnlm 127.0.0.1:0 password pw\nstate " +
                                   tree.Path("STATE").string() + "\n" + qm::testing::TestSignaturesLine());
        std::filesystem::permissions(description, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        JobRecord job = testing::ScanJob("Journal scan");
        job.SetFrequency(JobRecord::kNow);
        SetJobSchedule(job, server::FromSecondNumber(server::SecondNumber(testing::UtcNow()) - 60));
        JobStore store(tree.Path("STATE").string());
        std::string error;
        EXPECT_TRUE(store.Submit(job, error)) << error;
        tree.Write("err", "");
    }
    // JOURNAL_STREAM as systemd sets it for the server's standard error.
    std::string JournalStream() const {
        struct stat status {};
        ::stat(err.c_str(), &status);
        return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
    }
};

// The datagram socket journald listens on, bound in a test's own directory: the native
// protocol's entries, one "NAME=value" a line.
class FakeJournal {
public:
    explicit FakeJournal(const std::filesystem::path& directory) : directory_(directory) {
        std::filesystem::create_directories(directory);
        fd_.Reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        const std::string path = (directory / "socket").string();
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        bound_ = path.size() < sizeof address.sun_path;
        if (bound_) std::copy(path.begin(), path.end(), address.sun_path);
        bound_ = bound_ && ::bind(fd_.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    bool Bound() const { return bound_; }
    const std::filesystem::path& Directory() const { return directory_; }
    // The fields of the next entry, or none within the limit.
    std::map<std::string, std::string> Receive(int limitMs) const {
        std::map<std::string, std::string> fields;
        pollfd ready{fd_.Get(), POLLIN, 0};
        if (::poll(&ready, 1, limitMs) != 1) return fields;
        char entry[8192];
        const ssize_t n = ::recv(fd_.Get(), entry, sizeof entry, 0);
        std::istringstream lines(std::string(entry, n > 0 ? static_cast<std::size_t>(n) : 0));
        for (std::string line; std::getline(lines, line);)
            if (const auto equals = line.find('='); equals != std::string::npos)
                fields[line.substr(0, equals)] = line.substr(equals + 1);
        return fields;
    }

private:
    std::filesystem::path directory_;
    host::UniqueFd fd_;
    bool bound_ = false;
};

constexpr int kNoNamespace = 125;

// qmserver in a mount namespace of its own whose /run is empty, so no journal the machine
// runs is reached; with a journal given, its socket stands at /run/systemd/journal/socket.
// Where no namespace can be made the child ends with kNoNamespace.
pid_t StartInOwnRun(const SiteWithAFind& site, const std::vector<std::string>& environment,
                    const FakeJournal* journal) {
    const std::string program = qm::testing::BinaryBesideThisTest("qmserver");
    std::vector<std::string> args{program, "--config", site.description};
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) env.emplace_back(*entry);
    env.insert(env.end(), environment.begin(), environment.end());
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string journalDirectory = journal ? journal->Directory().string() : std::string();
    const std::string uidMap = "0 " + std::to_string(::geteuid()) + " 1", gidMap = "0 " + std::to_string(::getegid()) + " 1";
    const host::UniqueFd in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const host::UniqueFd out(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    const host::UniqueFd err(::open(site.err.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    // The child: system calls only, until the exec.
    const auto write = [](const char* path, const std::string& text) {
        const int fd = ::open(path, O_WRONLY);
        const bool done = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        if (fd >= 0) ::close(fd);
        return done;
    };
    if (::unshare(CLONE_NEWNS) != 0) {
        // Not root: a user namespace of its own, in which this user is root.
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !write("/proc/self/setgroups", "deny") ||
            !write("/proc/self/uid_map", uidMap) || !write("/proc/self/gid_map", gidMap))
            ::_exit(kNoNamespace);
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0)
        ::_exit(kNoNamespace);
    if (journal != nullptr && (::mkdir("/run/systemd", 0755) != 0 || ::mkdir("/run/systemd/journal", 0755) != 0 ||
                               ::mount(journalDirectory.c_str(), "/run/systemd/journal", nullptr, MS_BIND, nullptr) != 0))
        ::_exit(kNoNamespace);
    ::dup2(in.Get(), 0);
    ::dup2(out.Get(), 1);
    ::dup2(err.Get(), 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
}

std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Waits until the server's log holds the text, then stops the server; false when the
// text did not come (the server then is killed).
bool StopOnceLogged(pid_t pid, const SiteWithAFind& site, const std::string& text, qm::testing::ChildEnd& end) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool seen = false;
    while (!(seen = site.tree.Read("err").find(text) != std::string::npos) && std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, seen ? SIGTERM : SIGKILL);
    end = qm::testing::AwaitChild(pid, std::chrono::seconds(10));
    return seen;
}

const std::string kFindLine = "qmserver: job \"Journal scan\": SYS:\\APPS\\EICAR.COM infected with " + kEicarName;
const std::string kEndLine =
    "qmserver: job \"Journal scan\" finished: 1 files scanned, 1 viruses found, 1 infected files left in place";

// Under systemd (JOURNAL_STREAM naming its standard error) where the journal cannot be
// reached: every line has its priority, the lines of a job whose log can't be written
// (a FIFO stands in its place) too, and the find is a warning line, so it is not lost.
TEST(QmServer, UnderTheJournalEveryLineHasItsPriorityAndAFindIsAWarning) {
    const SiteWithAFind site;
    ASSERT_EQ(::mkfifo(site.tree.Path("SYS/QM000001.LOG").c_str(), 0600), 0);
    const pid_t pid = StartInOwnRun(site, {"TZ=UTC0", "JOURNAL_STREAM=" + site.JournalStream()}, nullptr);
    qm::testing::ChildEnd end;
    const bool finished = StopOnceLogged(pid, site, kEndLine, end);
    if (!finished && end.status == kNoNamespace) GTEST_SKIP() << "no mount namespace can be made here";
    ASSERT_TRUE(finished) << site.tree.Read("err");
    EXPECT_EQ(end.status, 0);
    const std::vector<std::string> lines = LinesOf(site.tree.Read("err"));
    for (const std::string& line : lines) EXPECT_TRUE(line.rfind("<6>", 0) == 0 || line.rfind("<4>", 0) == 0) << line;
    const auto has = [&](const std::string& line) { return std::count(lines.begin(), lines.end(), line); };
    EXPECT_EQ(has("<6>qmserver: job \"Journal scan\" started"), 1);
    EXPECT_EQ(has("<4>" + kFindLine), 1);
    EXPECT_EQ(has("<6>" + kEndLine), 1);
    EXPECT_EQ(has("<6>qmserver: stopped"), 1);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                return line.rfind("<6>qmserver: job Journal scan: log file SYS:\\QM000001.LOG", 0) == 0;
                            }),
              1)
        << site.tree.Read("err");
}

// With the journal there, the find is one entry with its own fields and no line on
// standard error; without JOURNAL_STREAM the lines have no priorities.
TEST(QmServer, AFindIsAJournalEntryWithItsFieldsAndWithoutTheJournalAPlainLine) {
    const SiteWithAFind site;
    const FakeJournal journal(site.tree.Path("journal"));
    ASSERT_TRUE(journal.Bound());
    const pid_t pid = StartInOwnRun(site, {"TZ=UTC0", "JOURNAL_STREAM=" + site.JournalStream()}, &journal);
    qm::testing::ChildEnd end;
    const bool finished = StopOnceLogged(pid, site, kEndLine, end);
    if (!finished && end.status == kNoNamespace) GTEST_SKIP() << "no mount namespace can be made here";
    ASSERT_TRUE(finished) << site.tree.Read("err");
    const std::map<std::string, std::string> entry = journal.Receive(1000);
    EXPECT_EQ(entry.count("CODE_FILE"), 1u);  // what libsystemd adds
    EXPECT_EQ(entry.at("MESSAGE"), kFindLine);
    EXPECT_EQ(entry.at("PRIORITY"), "4");
    EXPECT_EQ(entry.at("MESSAGE_ID"), std::string(ServerLog::kFindMessageId));
    EXPECT_EQ(entry.at("QM_JOB"), "Journal scan");
    EXPECT_EQ(entry.at("QM_FILE"), "SYS:\\APPS\\EICAR.COM");
    EXPECT_EQ(entry.at("QM_SIGNATURE"), kEicarName);
    EXPECT_TRUE(journal.Receive(100).empty());
    const std::string err = site.tree.Read("err");
    EXPECT_EQ(err.find(kFindLine), std::string::npos) << err;
    EXPECT_NE(err.find("<6>" + kEndLine + "\n"), std::string::npos) << err;

    // The same site again, standard error a plain file: no priorities, the find a line.
    const SiteWithAFind plain;
    qm::testing::QmServerChild server(plain.description, plain.err, {{"TZ", "UTC0"}});
    ASSERT_TRUE(server.WaitForLog(kEndLine, std::chrono::seconds(30))) << server.Log();
    EXPECT_EQ(server.Stop().status, 0);
    const std::string log = server.Log();
    EXPECT_NE(log.find("\n" + kFindLine + "\n"), std::string::npos) << log;
    for (const std::string& line : LinesOf(log)) EXPECT_EQ(line.rfind("qmserver: ", 0), 0u) << line;
}

}  // namespace
}  // namespace qm::server
