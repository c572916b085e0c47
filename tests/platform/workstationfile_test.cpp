/*
 * Exercises the workstation description at four levels: text handed straight to ParseWorkstation,
 * a file on disk through ReadWorkstationFile, the choice of file from the environment by
 * LoadWorkstation, and the built-in values of DefaultWorkstation. The first three give a result
 * that is either a description, perhaps with warnings, or an error that starts with the file's
 * name. Tests that need files build them in a TempDir, and those that choose a file set its
 * variables in a FakeEnvironment, so the paths they expect are derived from the temporary
 * directory.
 */
#include "platform/workstationfile.h"

#include <gtest/gtest.h>

#include "platform/testing/testplatform.h"
#include "support/tempdir.h"
#include "support/testkeys.h"

namespace qm {
namespace {

using testing::TempDir;

// The entries mix upper and lower case on purpose: keywords are taken in either, DOS paths, labels
// and server names come back in upper case, and host directories keep the case they were written
// in.
TEST(WorkstationFile, ReadsEveryKindOfEntry) {
    const char* text =
        "home c:\\qm                          # program directory\n"
        "DRIVE C: /var/lib/quillmar label qm\n"
        "Current C:\\QM\n"
        "server fs1 127.0.0.1:5240 connection 3 network 0000000A key 000102030405060708090a0b0c0d0e0f101112131415161718191A1B1C1D1E1F\n"
        "server FS2 127.0.0.1:5250 KEY NONE\n"
        "volume FS1/SYS: /srv/fs1/sys\n"
        "map F: FS1/SYS:\n"
        "map g: fs1\\sys:users\\bob\n"
        "\n"
        "   # nothing here\n"
        "ipx 127.0.0.2\n"
        "printer | lp -d \"office #2\" \"say \\\"hi\\\"\"\n"
        "shell /bin/sh\n";
    WorkstationResult r = ParseWorkstation(text, "ws.txt", "/etc");
    ASSERT_TRUE(r.Ok()) << r.error;
    const WorkstationDescription& d = *r.description;
    EXPECT_EQ(d.home, "C:\\QM");
    ASSERT_EQ(d.drives.size(), 1u);
    EXPECT_EQ(d.drives[0].letter, 'C');
    EXPECT_EQ(d.drives[0].hostDirectory, "/var/lib/quillmar");
    EXPECT_EQ(d.drives[0].label, "QM");
    ASSERT_EQ(d.servers.size(), 2u);
    EXPECT_EQ(d.servers[0].name, "FS1");
    EXPECT_EQ(d.servers[0].port, 5240);
    EXPECT_EQ(d.servers[0].connection, 3);
    // Network numbers are read as hexadecimal without a prefix, so 0000000A is ten.
    EXPECT_EQ(d.servers[0].network, 0x0Au);
    ASSERT_TRUE(d.servers[0].key);
    // Two digits make one byte: the 64 digits fill indexes 0 to 31, and the closing 1F lands in
    // the last.
    EXPECT_EQ((*d.servers[0].key)[31], 0x1F);
    // The FS2 line names no connection, so this is the value used when it is left out.
    EXPECT_EQ(d.servers[1].connection, 1);
    EXPECT_FALSE(d.servers[1].key);
    // A server without a key is accepted, but with a warning that carries its line: FS2 stands on
    // the fifth line of the text.
    EXPECT_EQ(r.warnings, (std::vector<std::string>{"ws.txt:5: server FS2 has key none: its datagrams are plain"}));
    ASSERT_EQ(d.maps.size(), 2u);
    EXPECT_EQ(d.maps[1].letter, 'G');
    // fs1\sys:users\bob is cut after the colon, which stays with the volume. A backslash after the
    // server's name serves as well as the slash of the map before it.
    EXPECT_EQ(d.maps[1].volume, "SYS:");
    EXPECT_EQ(d.maps[1].path, "USERS\\BOB");
    EXPECT_EQ(d.ipxAddress, "127.0.0.2");
    // Inside quotes a # does not start a comment and a blank does not end the word; a backslash
    // before a quote makes it part of the text.
    EXPECT_EQ(d.printerCommand, (std::vector<std::string>{"lp", "-d", "office #2", "say \"hi\""}));
    EXPECT_EQ(d.shell, "/bin/sh");
}

// The third argument is the directory that relative host paths are joined to, for drives and the
// printer file alike: data below /etc/qm becomes /etc/qm/data.
TEST(WorkstationFile, RelativeHostDirectoriesStartAtTheFile) {
    WorkstationResult r = ParseWorkstation("drive C: data\nprinter out/prn.txt\n", "ws.txt", "/etc/qm");
    ASSERT_TRUE(r.Ok()) << r.error;
    EXPECT_EQ(r.description->drives[0].hostDirectory, "/etc/qm/data");
    EXPECT_EQ(r.description->printerFile, "/etc/qm/out/prn.txt");
    // Without a home line the program directory is the root of drive C:.
    EXPECT_EQ(r.description->home, "C:\\");
}

TEST(WorkstationFile, MalformedLineNamesFileAndLine) {
    struct Case {
        const char* text;
        const char* where;
    };
    for (auto c : std::initializer_list<Case>{
             {"drive C: /x\nfrobnicate\n", "ws.txt:2:"},
             {"drive C: /x\n\ndrive C: /y\n", "ws.txt:3:"},
             {"drive CC: /x\n", "ws.txt:1:"},
             {"drive C: /x\nserver FS1 127.0.0.1 key none\n", "ws.txt:2:"},
             {"drive C: /x\nserver FS1 127.0.0.1:99999 key none\n", "ws.txt:2:"},
             {"drive C: /x\nserver FS1 h:1 network 12 key none\n", "ws.txt:2:"},
             {"drive C: /x\nserver FS1 h:1 connection 0 key none\n", "ws.txt:2:"},
             {"drive C: /x\nserver FS1 h:1 connection 1\n", "ws.txt:2: a server line ends with key HEX, or key none"},
             {"drive C: /x\nserver FS1 h:1 connection 1 key\n", "ws.txt:2: \"key\" needs a value"},
             {"drive C: /x\nserver FS1 h:1 connection 1 network 00000001 key 5eb1\n", "ws.txt:2: a key is 64 hexadecimal digits"},
             {"drive C: /x\nserver FS1 h:1 connection 1" QM_TEST_KEY "\n", "ws.txt:2: a server line with a key names its network"},
             {"drive C: /x\nserver FS1 h:1 network 00000001" QM_TEST_KEY "\nserver FS2 h:2 network 00000001 key none\n",
              "ws.txt:3: servers FS1 and FS2 have one network"},
             {"drive C: /x\nmap F: FS9/SYS:\n", "ws.txt:2:"},
             {"drive C: /x\nserver FS1 h:1 key none\nmap F: FS1/SYS:\n", "ws.txt:3:"},
             {"drive C: /x\nipx 1.2.3\n", "ws.txt:2:"},
             {"drive C: /x\nprinter |\n", "ws.txt:2:"},
             {"drive C: /x\nhome QM\n", "ws.txt:2:"},
             {"drive C: \"/x\n", "ws.txt:1:"},
         }) {
        WorkstationResult r = ParseWorkstation(c.text, "ws.txt", "/");
        EXPECT_FALSE(r.Ok()) << c.text;
        // Searching backwards from position 0 can only match at the start, so this asks whether
        // the error begins with the expected place.
        EXPECT_EQ(r.error.rfind(c.where, 0), 0u) << c.text << " gave " << r.error;
        // 5eb1 is the short key of one case above; its error has to state the rule without quoting
        // what was written.
        EXPECT_EQ(r.error.find("5eb1"), std::string::npos) << "a key's digits are never repeated: " << r.error;
    }
}

// The keys are the user's alone: a description that group or others may read is refused
// while it holds one.
TEST(WorkstationFile, AKeyInAFileOthersCanReadIsRefused) {
    TempDir tmp;
    // Mode 0640 below lets only the group read the file, and that alone is enough for the refusal.
    tmp.Write("ws.txt", "drive C: c\nserver FS1 127.0.0.1:1 network 00000001" QM_TEST_KEY "\n");
    ::chmod((tmp / "ws.txt").c_str(), 0640);
    WorkstationResult r = ReadWorkstationFile(tmp / "ws.txt");
    EXPECT_FALSE(r.Ok());
    // The division binds before the plus, so the text is added to the full path. No line number
    // follows, as the fault lies with the file's mode and not with a line.
    EXPECT_EQ(r.error, tmp / "ws.txt" + ": holds keys and can be read by group or others (chmod 600)");
    ::chmod((tmp / "ws.txt").c_str(), 0600);
    EXPECT_TRUE(ReadWorkstationFile(tmp / "ws.txt").Ok());
    // With key none there is nothing to keep private, so the same file may be readable by
    // everyone.
    tmp.Write("ws.txt", "drive C: c\nserver FS1 127.0.0.1:1 key none\n");
    ::chmod((tmp / "ws.txt").c_str(), 0644);
    EXPECT_TRUE(ReadWorkstationFile(tmp / "ws.txt").Ok());
}

TEST(WorkstationFile, LoadReadsTheFileNamedInTheEnvironment) {
    TempDir tmp;
    tmp.Write("ws.txt", "drive C: c\nbogus line\n");
    FakeEnvironment environment;
    environment.variables["QM_WORKSTATION"] = tmp / "ws.txt";
    WorkstationResult r = LoadWorkstation(environment);
    EXPECT_FALSE(r.Ok());
    EXPECT_EQ(r.error, tmp / "ws.txt" + ":2: unknown keyword \"bogus\"");
}

// Without QM_WORKSTATION the user's own description is read where the XDG base directory
// rules put it; QM_WORKSTATION still comes first, and without either file the defaults hold.
TEST(WorkstationFile, WithoutTheVariableTheUsersOwnDescriptionIsRead) {
    TempDir tmp;
    tmp.MakeDir("config/quillmar");
    tmp.MakeDir("home/.config/quillmar");
    tmp.MakeDir("prefix/bin");
    tmp.MakeDir("prefix/share/quillmar");
    tmp.Write("prefix/share/quillmar/VERAZ.HLP", "help");
    // Each candidate file gives drive C: another directory, so the drive in the result tells which
    // file was read.
    tmp.Write("config/quillmar/workstation.conf", "drive C: /config\nhome C:\\\n");
    tmp.Write("home/.config/quillmar/workstation.conf", "drive C: /home\nhome C:\\\n");
    tmp.Write("named.conf", "drive C: /named\nhome C:\\\n");
    struct Case { const char* workstation; const char* xdgConfig; std::string drive; };
    // The rows run down the order of precedence: the named file, then XDG_CONFIG_HOME, then
    // .config below HOME when that variable is relative or unset, and last the defaults.
    for (const auto& c : {Case{"named.conf", "config", "/named"}, Case{nullptr, "config", "/config"},
                          Case{nullptr, "relative/not/taken", "/home"}, Case{nullptr, nullptr, "/home"},
                          Case{nullptr, "nothing", tmp / "data/quillmar"}}) {
        FakeEnvironment environment;
        environment.programPath = tmp / "prefix/bin/qmconsole";
        environment.variables["HOME"] = tmp / "home";
        environment.variables["XDG_DATA_HOME"] = tmp / "data";
        if (c.workstation) environment.variables["QM_WORKSTATION"] = tmp / c.workstation;
        // Only the relative value starts with r, and it is passed as it stands; the others become
        // absolute paths in the temporary directory.
        if (c.xdgConfig) environment.variables["XDG_CONFIG_HOME"] = c.xdgConfig[0] == 'r' ? c.xdgConfig : tmp / c.xdgConfig;
        // HOME has to point away as well, or the description below home/.config would be found and
        // the defaults never reached.
        if (c.xdgConfig && std::string(c.xdgConfig) == "nothing") environment.variables["HOME"] = tmp / "nobody";
        const WorkstationResult r = LoadWorkstation(environment);
        ASSERT_TRUE(r.Ok()) << r.error;
        EXPECT_EQ(r.description->drives.at(0).hostDirectory, c.drive) << (c.xdgConfig ? c.xdgConfig : "-");
        // The help file is looked for from the program's own path, prefix/bin to prefix/share,
        // whichever description was taken.
        EXPECT_EQ(r.description->installedHelpFile, tmp / "prefix/share/quillmar/VERAZ.HLP");
    }
}

TEST(WorkstationFile, DefaultsMakeTheBinaryDirectoryDriveC) {
    TempDir tmp;
    tmp.MakeDir("bin/jobs/old");
    WorkstationDescription d = DefaultWorkstation(tmp / "bin", tmp / "bin/jobs/old", tmp / "data");
    ASSERT_EQ(d.drives.size(), 1u);
    EXPECT_EQ(d.drives[0].letter, 'C');
    EXPECT_EQ(d.drives[0].hostDirectory, tmp / "bin");
    EXPECT_EQ(d.home, "C:\\");
    // The working directory lies below the drive's directory, so the rest of its path, jobs/old,
    // becomes the DOS path.
    EXPECT_EQ(d.current, "C:\\JOBS\\OLD");
    EXPECT_TRUE(d.maps.empty());
    // The parent of bin is outside drive C: and has no DOS path there, so the root is used.
    EXPECT_EQ(DefaultWorkstation(tmp / "bin", tmp.Path(), tmp / "data").current, "C:\\");
    // The data directory is not created while the binary directory serves as the drive.
    EXPECT_FALSE(tmp.Exists("data/quillmar"));
}

TEST(WorkstationFile, DefaultsUseTheDataDirectoryWhenTheBinaryDirectoryCannotBeWritten) {
    TempDir tmp;
    tmp.MakeDir("prefix/share/quillmar");
    tmp.Write("prefix/share/quillmar/VERAZ.HLP", "help");
    // A binary directory that cannot be written to (here: one that is not there at all).
    WorkstationDescription d = DefaultWorkstation(tmp / "prefix/bin", tmp.Path(), tmp / "data");
    EXPECT_EQ(d.drives[0].hostDirectory, tmp / "data/quillmar");
    // DefaultWorkstation does more than fill in a description here: it makes the data directory
    // and puts the installed help file, found beside bin in share, into it.
    EXPECT_EQ(tmp.Read("data/quillmar/VERAZ.HLP"), "help");
    EXPECT_EQ(d.current, "C:\\");
}

}  // namespace
}  // namespace qm
