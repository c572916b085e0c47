// The server description: its lines, what it holds, and who may read the file.
#include "server/base/serverdescription.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/tempdir.h"
#include "support/testkeys.h"

namespace qm {
namespace {

TEST(ServerDescription, MalformedLinesAreReportedWithFileAndLine) {
    struct Case { const char* text; const char* want; };
    for (auto c : std::initializer_list<Case>{
             {"server FS1\nlisten 127.0.0.1\n", "fs.cfg:2: bad endpoint"},
             {"server FS1\nnetwork 1\n", "fs.cfg:2: a network number is 8 hex digits"},
             {"server FS1\n\nnlm 127.0.0.1:0 password TOOLONGPW\n", "fs.cfg:3: the password is longer than 8 characters"},
             {"server FS1\nnlm 127.0.0.1:0 access-monitoring maybe\n", "fs.cfg:2: access-monitoring is yes or no"},
             {"server FS1\nvolume SYS /srv\n", "fs.cfg:2: a volume name ends in a colon"},
             {"server FS1\nconnection 0 - 127.0.0.1:1 key none\n", "fs.cfg:2: a connection number is 1 to 255"},
             {"server FS1\nconnection 1 - 127.0.0.1:1\n", "fs.cfg:2: expected: connection NUMBER USER IPV4:PORT key HEX (or key none)"},
             {"server FS1\nconnection 1 - 127.0.0.1:1 key\n", "fs.cfg:2: expected: connection"},
             {"server FS1\nconnection 1 - 127.0.0.1:1 none\n", "fs.cfg:2: expected: connection"},
             {"server FS1\nconnection 1 - 127.0.0.1:1 key 5eb1d0c0ffee\n", "fs.cfg:2: a key is 64 hexadecimal digits"},
             {"server FS1\nfrobnicate\n", "fs.cfg:2: unknown entry"},
             {"server FS1\nscanners 0\n", "fs.cfg:2: scanners takes a number from 1 to 256"},
             {"server FS1\nscanners 257\n", "fs.cfg:2: scanners takes a number from 1 to 256"},
             {"server \"FS1\n", "fs.cfg:1: a quote is not closed"},
             {"server FS1\nsignatures\n", "fs.cfg:2: signatures takes 1 value"},
             {"server FS1\nlimits max-file\n", "fs.cfg:2: limits takes pairs"},
             {"server FS1\nlimits max-file 4G\n", "fs.cfg:2: bad size \"4G\""},
             {"server FS1\nlimits max-scan 12X\n", "fs.cfg:2: bad size"},
             {"server FS1\nlimits max-files -1\n", "fs.cfg:2: bad count"},
             {"server FS1\nlimits max-depth 3\n", "fs.cfg:2: unknown limit"},
             {"listen 127.0.0.1:0\n", "fs.cfg: no server line"}}) {
        std::string error;
        EXPECT_FALSE(server::ParseServerDescription(c.text, "fs.cfg", error)) << c.text;
        // rfind from position 0 matches only at the start, so a wanted text may stop early:
        // "fs.cfg:2: bad size" also accepts a message that goes on to quote the value.
        EXPECT_EQ(error.rfind(c.want, 0), 0u) << error;
        // Only the case with the short key, 12 digits where 64 are needed, has these digits in its
        // text; its message must give the rule without quoting the value.
        EXPECT_EQ(error.find("5eb1"), std::string::npos) << "a key's digits are never repeated: " << error;
    }
}

TEST(ServerDescription, ReadsEveryEntry) {
    std::string error;
    // Keywords are written in mixed case on purpose, and a quoted value keeps its blank.
    // QM_TEST_KEY is joined to the port with no blank between, so the macro's text has to bring
    // its own separator.
    auto d = server::ParseServerDescription(
        "SERVER fs1   # comment\nlisten 127.0.0.1:5240\nnetwork 0000000A\nvolume sys: \"/srv/a b\"\nuser joe\n"
        "connection 1 - 10.0.0.2:4003" QM_TEST_KEY "\nconnection 2 JOE 10.0.0.3:4003 KEY None\nnlm 127.0.0.1:5241 socket 8375 password Secret access-monitoring YES late 20\n"
        "dead-nlm 127.0.0.1:5299\nstate /tmp/x\nscanners 4\nsignatures /var/lib/clamav\nSignatures \"/srv/our sigs\"\n"
        "limits max-file 20M max-scan 1G max-files 500\nlimits max-recursion 5 max-file 4095M\n",
        "fs.cfg", error);
    // d is dereferenced from here on, so a failed parse must end the test here and show its error.
    ASSERT_TRUE(d) << error;
    EXPECT_EQ(d->name, "FS1");
    EXPECT_EQ(d->listen.port, 5240);
    // Network numbers are read as hexadecimal: 0000000A is 10.
    EXPECT_EQ(d->network, 0xAu);
    // Names of the server, volumes and users are stored in upper case, and the volume's closing
    // colon is dropped; host paths keep their case.
    EXPECT_EQ(d->volumes.at(0).name, "SYS");
    EXPECT_EQ(d->volumes.at(0).hostDirectory, "/srv/a b");
    EXPECT_EQ(d->users.at(0), "JOE");
    // A "-" in the user's place means no user and is stored as an empty name.
    EXPECT_EQ(d->connections.at(0).user, "");
    EXPECT_EQ(d->connections.at(0).station.ipv4, 0x0A000002u);
    EXPECT_EQ(d->connections.at(0).key, testing::TestKey());
    EXPECT_EQ(d->connections.at(1).user, "JOE");
    // "key none" leaves the key unset, which differs from a key of zeros.
    EXPECT_FALSE(d->connections.at(1).key);
    // The socket is hexadecimal too, unlike the decimal port before it.
    EXPECT_EQ(d->nlm->socket, 0x8375);
    EXPECT_EQ(d->password, "SECRET");
    EXPECT_TRUE(d->accessMonitoring);
    EXPECT_EQ(d->misbehaviour.lateMs, 20u);
    // The dead-nlm line names no socket, so this is the default, 0x8374.
    EXPECT_EQ(d->deadNlms.at(0).socket, 0x8374);
    EXPECT_EQ(d->stateDirectory, "/tmp/x");
    EXPECT_EQ(d->scanners, 4u);
    // Repeated signatures lines add up, in the order of the file.
    EXPECT_EQ(d->signatures, (std::vector<std::string>{"/var/lib/clamav", "/srv/our sigs"}));
    // A later limits line replaces only the values it names: max-file goes from 20M to 4095M,
    // while max-scan and max-files keep what the first line set. 4095M is 4293918720 bytes, one
    // mebibyte short of 4 GiB, and the 4G of the malformed cases is refused.
    EXPECT_EQ(d->limits.maxFileSize, 4095ull << 20);
    EXPECT_EQ(d->limits.maxScanSize, 1ull << 30);
    EXPECT_EQ(d->limits.maxRecursion, 5u);
    EXPECT_EQ(d->limits.maxFiles, 500u);
}

TEST(ServerDescription, WithoutALimitsLineTheEngineKeepsItsUsualLimits) {
    std::string error;
    // A server line alone is a complete description; everything else is optional.
    auto d = server::ParseServerDescription("server FS1\n", "fs.cfg", error);
    ASSERT_TRUE(d) << error;
    EXPECT_TRUE(d->signatures.empty());
    EXPECT_EQ(d->limits.maxFileSize, 100ull << 20);
    EXPECT_EQ(d->limits.maxScanSize, 400ull << 20);
    EXPECT_EQ(d->limits.maxRecursion, 17u);
    EXPECT_EQ(d->limits.maxFiles, 10000u);
}

TEST(ServerDescription, APasswordInAFileOthersCanReadIsWarnedAbout) {
    const qm::testing::TempDir temp;
    const auto path = std::filesystem::path(temp.Path()) / "qm_pw.cfg";
    // A password that no path holds: the warning names the file, wherever it lies.
    std::ofstream(path) << "server FS1\nnlm 127.0.0.1:0 password @pw%\n";
    // This replaces the whole mode, so the file is 0640 whatever the umask gave it.
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                           std::filesystem::perms::group_read);
    std::string error;
    std::vector<std::string> warnings;
    // The load still succeeds: a readable password only warns, whereas a readable key stops the
    // load.
    ASSERT_TRUE(server::LoadServerDescription(path.string(), error, warnings));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find(path.string()), std::string::npos) << warnings[0];
    // Passwords are stored in upper case, as "Secret" becomes "SECRET" above, so the search is for
    // that form.
    EXPECT_EQ(warnings[0].find("@PW%"), std::string::npos) << warnings[0];
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Emptied so that the next check sees only what the load at mode 0600 reports.
    warnings.clear();
    ASSERT_TRUE(server::LoadServerDescription(path.string(), error, warnings));
    EXPECT_TRUE(warnings.empty());
}

// A key is the owner's alone: a file that group or others may read is refused while it holds
// one; "key none" is taken with a warning that says what it opens.
TEST(ServerDescription, AKeyInAFileOthersCanReadIsRefusedAndKeyNoneIsWarnedAbout) {
    const qm::testing::TempDir temp;
    const auto path = std::filesystem::path(temp.Path()) / "fs.cfg";
    std::ofstream(path) << "server FS1\nconnection 1 - 10.0.0.2:4003" QM_TEST_KEY "\nconnection 2 - 127.0.0.1:4003 key none\n";
    std::string error;
    std::vector<std::string> warnings;
    // Each bit is tried alone, as modes 0640 and 0604, so a check that looks at just one of them
    // fails here.
    for (const auto reader : {std::filesystem::perms::group_read, std::filesystem::perms::others_read}) {
        std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write | reader);
        EXPECT_FALSE(server::LoadServerDescription(path.string(), error, warnings));
        EXPECT_EQ(error, path.string() + ":2: holds a key and can be read by group or others (chmod 600)");
    }
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ASSERT_TRUE(server::LoadServerDescription(path.string(), error, warnings)) << error;
    // The whole list is compared without being cleared first, so neither the refused loads nor the
    // connection with a key may leave a warning in it.
    EXPECT_EQ(warnings, (std::vector<std::string>{path.string() + ":3: connection 2 has key none: its datagrams are plain, "
                                                                  "and on this machine every local user may send them"}));
}

}  // namespace
}  // namespace qm
