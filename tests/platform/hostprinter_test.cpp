/*
 * Runs the printer against real host targets: a file in a temporary directory, or a command fed
 * through its standard input. Status must tell whether a job could be sent without starting one,
 * Write delivers bytes, and Close ends a job and reports its result. Return codes are zero on
 * success, and file contents are compared after Close.
 */
#include "platform/hostprinter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/tempdir.h"

namespace qm {
namespace {

std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Binary mode keeps CR LF and form feeds as written; a file that can't be opened reads as an
    // empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(HostPrinter, WithoutATargetIsNeverReady) {
    HostPrinter printer;
    EXPECT_FALSE(PrinterIsReady(printer.Status()));
    EXPECT_NE(printer.Write("x"), 0);
}

TEST(HostPrinter, FileTargetIsReadyWithoutBeingCreatedAndJobsAreAppended) {
    testing::TempDir dir;
    const std::string file = dir / "prn.txt";
    HostPrinter printer(PrinterTarget{file, {}});
    EXPECT_EQ(printer.Status(), kPrinterReady);
    // Asking for the status must leave no empty file behind.
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(printer.Write("line 1\r\n"), 0);
    EXPECT_EQ(printer.Close(), 0);
    EXPECT_EQ(printer.Write("line 2\r\n\f"), 0);
    EXPECT_EQ(printer.Close(), 0);
    EXPECT_EQ(Contents(file), "line 1\r\nline 2\r\n\f");
}

TEST(HostPrinter, FileInAMissingDirectoryIsNotReady) {
    testing::TempDir dir;
    HostPrinter printer(PrinterTarget{dir / "missing/prn.txt", {}});
    EXPECT_FALSE(PrinterIsReady(printer.Status()));
    // A missing directory gives 3 and a missing command 2, so the two failures stay
    // distinguishable.
    EXPECT_EQ(printer.Open(), 3);
}

TEST(HostPrinter, CommandIsFedOnItsInputWithoutAShell) {
    testing::TempDir dir;
    // A shell would run the second command; an argument vector names one odd file.
    const std::string file = dir / "out;touch pwned";
    HostPrinter printer(PrinterTarget{"", {"tee", "-a", file}});
    EXPECT_EQ(printer.Status(), kPrinterReady);
    EXPECT_EQ(printer.Write("page one\r\n"), 0);
    EXPECT_EQ(printer.Write("page two\r\n"), 0);
    // The file is read right after this, so Close has to wait until the command has finished.
    EXPECT_EQ(printer.Close(), 0);
    EXPECT_EQ(Contents(file), "page one\r\npage two\r\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
    EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST(HostPrinter, MissingCommandIsNotReady) {
    HostPrinter printer(PrinterTarget{"", {"qm-no-such-printer-command"}});
    EXPECT_FALSE(PrinterIsReady(printer.Status()));
    EXPECT_EQ(printer.Open(), 2);
}

TEST(HostPrinter, CommandThatFailsIsAWriteFaultNotTheEndOfTheProgram) {
    HostPrinter printer(PrinterTarget{"", {"false"}});
    EXPECT_EQ(printer.Status(), kPrinterReady);
    // One mebibyte exceeds a default pipe buffer, so the write can't succeed merely by being
    // buffered.
    const std::string big(1 << 20, 'x');
    int code = 0;
    // The reader goes away; writing on must not raise SIGPIPE in the program.
    for (int i = 0; i < 8 && code == 0; ++i) code = printer.Write(big);
    EXPECT_EQ(code, 29);
    EXPECT_EQ(printer.Close(), 29);
}

}  // namespace
}  // namespace qm
