/*
 * These tests run the settings tool against a temporary directory and check its exit status, its
 * messages and the bytes of the block it writes. Most call RunSetup directly, with string streams
 * in place of the standard ones, and read the file back through InstallBlock or at raw offsets.
 * The key option is run as a separate process instead, because the decision to do without a
 * program directory is taken in main.
 */
#include "tools/qmsetup/setup.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "support/childprocess.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// Each test gets its own directory, which also serves as the program directory, so the default
// output file lands there.
class Setup : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "qmsetup-XXXXXX").string();
        // mkdtemp replaces the X's in the string itself, so dir_ may be set only afterwards. If it
        // fails, the assertion keeps the test body from running.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Both streams are emptied first, so a test that runs the tool several times sees only the
    // last run's text.
    int Run(std::vector<std::string> args) {
        out_.str("");
        err_.str("");
        return RunSetup(args, dir_.string(), out_, err_);
    }
    // A missing file reads as an empty string, which then fails the size check in Block.
    std::string Written(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    InstallBlock Block() {
        std::string bytes = Written(dir_ / "QMCONSOL.SET");
        // An EXPECT, because the fatal ASSERT form cannot be used in a function that returns a
        // value.
        EXPECT_EQ(bytes.size(), InstallBlock::kSize);
        return InstallBlock::FromBytes(bytes);
    }

    fs::path dir_;
    std::ostringstream out_, err_;
};

TEST_F(Setup, WithoutOptionsWritesTheColourSetAndEnglishIntoTheProgramDirectory) {
    ASSERT_EQ(Run({}), 0) << err_.str();
    InstallBlock block = Block();
    EXPECT_TRUE(block.HasColors());
    // Block colours count from 1 and the default table from 0, hence i - 1.
    for (std::size_t i = 1; i <= 27; ++i) EXPECT_EQ(block.Color(i), kSetupDefaultColors[i - 1]) << i;
    EXPECT_EQ(block.Color(1), 15);  // MainFrameFg
    EXPECT_EQ(block.Color(27), 1);  // BarBg
    EXPECT_EQ(block.Language(), 'E');
    // The switch byte is followed by its complement: 0x00 with 0xFF here, 0x03 with 0xFC when two
    // switches are set.
    EXPECT_EQ(block.bytes[0x0F0], 0x00);
    EXPECT_EQ(block.bytes[0x0F1], 0xFF);
    // Every byte outside the fields is 0.
    for (std::size_t at = 0; at < InstallBlock::kSize; ++at) {
        // 0x040 to 0x05E holds the three letters COL, 27 colours from 0x043 and the language
        // letter. Four bytes of option bits start at 0x091.
        bool field = (at >= 0x040 && at <= 0x05E) || (at >= 0x091 && at < 0x095) || at == 0x0F0 || at == 0x0F1 ||
                     at == 0x0FD;
        if (!field) {
            EXPECT_EQ(block.bytes[at], 0) << std::hex << at;
        }
    }
    // The temporary file has been renamed to the final name, so none may be left.
    EXPECT_FALSE(fs::exists(dir_ / "QMCONSOL.SET.new"));
}

TEST_F(Setup, OptionsLandAtTheirOffsets) {
    fs::path file = dir_ / "other.set";
    // The spellings are mixed on purpose: long and short options, a name in lower case, a decimal
    // and a hexadecimal value, and a small language letter that must be stored as R.
    ASSERT_EQ(Run({"--output", file.string(), "--color", "titlebg=7", "-c", "MainFrameFg=0x0c", "--language", "r",
                   "--allow-quiet-sharing", "--black-and-white", "--no-window-sound", "--fast-delays"}),
              0)
        << err_.str();
    std::string bytes = Written(file);
    ASSERT_EQ(bytes.size(), 512u);
    InstallBlock block = InstallBlock::FromBytes(bytes);
    EXPECT_EQ(std::string(bytes, 0x40, 3), "COL");
    EXPECT_EQ(block.bytes[0x043], 12);      // MainFrameFg, entry 1
    EXPECT_EQ(block.bytes[0x043 + 5], 7);   // TitleBg, entry 6
    EXPECT_EQ(block.bytes[0x043 + 4], 15);  // TitleFg keeps its default
    EXPECT_EQ(block.bytes[0x05E], 'R');
    // The length 4 is needed, or the string would end at its first zero. The option bits are
    // stored with the low byte first.
    EXPECT_EQ(std::string(bytes, 0x91, 4), std::string("\x01\x00\x00\x00", 4));
    EXPECT_EQ(block.bytes[0x0F0], 0x03);
    EXPECT_EQ(block.bytes[0x0F1], 0xFC);
    EXPECT_EQ(block.bytes[0x0FD], 1);
    EXPECT_FALSE(fs::exists(dir_ / "QMCONSOL.SET"));
}

TEST_F(Setup, ColorsListSetsAllTwentySevenInOrder) {
    std::string list;
    // Commas and blanks alternate, and the list ends in a comma after 26, so a trailing separator
    // must not count as a 28th entry.
    for (int i = 0; i < 27; ++i) list += std::to_string(i) + (i % 2 ? " " : ",");
    ASSERT_EQ(Run({"--colors=" + list}), 0) << err_.str();
    InstallBlock block = Block();
    for (std::size_t i = 1; i <= 27; ++i) EXPECT_EQ(block.Color(i), i - 1);
}

TEST_F(Setup, RefusesAWrongCommandLineWithStatusTwoAndWritesNothing) {
    // Among the cases are a value one above the range, a list that is too short, an option without
    // its value and an argument that is no option. All share one directory, so a file written by
    // one case would fail the later ones too.
    for (const auto& args : std::vector<std::vector<std::string>>{{"--language", "X"},
                                                                   {"--language=EE"},
                                                                   {"-l", "0"},
                                                                   {"--color", "Nope=1"},
                                                                   {"--color", "TitleBg=256"},
                                                                   {"--color", "TitleBg"},
                                                                   {"--colors", "1,2,3"},
                                                                   {"--colors", "1,2,x"},
                                                                   {"--bogus"},
                                                                   {"--output"},
                                                                   {"stray"}}) {
        EXPECT_EQ(Run(args), 2) << args[0];
        EXPECT_NE(err_.str().find("qmsetup: "), std::string::npos) << args[0];
        EXPECT_FALSE(fs::exists(dir_ / "QMCONSOL.SET")) << args[0];
    }
    Run({"--language", "X"});
    EXPECT_NE(err_.str().find("A, E, F, G, H, I, P, R, S, U"), std::string::npos);
}

TEST_F(Setup, AcceptsEveryLanguageLetter) {
    for (char letter : std::string("AEFGHIPRSU")) {
        // Each run after the first replaces the block of the run before, so this also covers
        // writing over an existing file.
        ASSERT_EQ(Run({"--language", std::string(1, letter)}), 0) << letter;
        EXPECT_EQ(Block().Language(), letter);
    }
}

TEST_F(Setup, ReportsADirectoryItCannotWriteWithStatusOne) {
    // The directory "missing" is never created, and the tool does not create it either.
    EXPECT_EQ(Run({"--output", (dir_ / "missing" / "QMCONSOL.SET").string()}), 1);
    EXPECT_NE(err_.str().find("cannot write"), std::string::npos);
}

TEST_F(Setup, HelpAndVersionWriteNoBlock) {
    EXPECT_EQ(Run({"--help"}), 0);
    EXPECT_NE(out_.str().find("--allow-quiet-sharing"), std::string::npos);
    EXPECT_NE(out_.str().find("QuestionFrameFg"), std::string::npos);
    EXPECT_EQ(Run({"--version"}), 0);
    EXPECT_EQ(out_.str(), "qmsetup 7.01\n");
    EXPECT_FALSE(fs::exists(dir_ / "QMCONSOL.SET"));
}

// A key for a connection, on a machine with no workstation description at all: one line of
// 64 hexadecimal digits, another each run, and no settings block.
TEST_F(Setup, NewKeyPrintsAFreshKeyAndNeedsNoProgramDirectory) {
    const testing::TempDir temp;
    std::string keys;
    for (int run = 0; run < 2; ++run) {
        // Were the workstation description consulted, this path would make the run depend on a
        // file that is not there.
        const auto made = testing::RunProgram(temp, "qmsetup", {"--new-key"}, {{"QM_WORKSTATION", "/nonexistent/ws.conf"}});
        EXPECT_EQ(made.status, 0) << made.err;
        EXPECT_TRUE(std::regex_match(made.out, std::regex("[0-9a-f]{64}\n"))) << made.out;
        // The first pass compares with an empty string; the second compares two real keys.
        EXPECT_NE(keys, made.out);
        keys = made.out;
    }
    EXPECT_FALSE(fs::exists(temp / "QMCONSOL.SET"));
}

}  // namespace
}  // namespace qm
