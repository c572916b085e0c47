/*
 * Reads description files at and just beyond the line and size limits, expecting either the exact
 * text or an error that names the file.
 */
#include "host/descriptionfile.h"

#include <gtest/gtest.h>

#include <string>

#include "support/tempdir.h"

namespace qm {
namespace {

TEST(DescriptionFile, TakesLinesUpToTheBoundAndNamesTheFirstLineBeyondIt) {
    const testing::TempDir temp;
    const std::string atBound(kDescriptionLineLimit, 'x');
    const std::string shortLines(kDescriptionSizeLimit / 2, '\n');
    struct Case { std::string text; const char* where; };
    // A line of 4096 bytes passes, with or without a newline after it; one more byte fails with
    // that line's number. Two halves of 524288 newlines plus one make 1048577 bytes, and that
    // error names no line.
    for (const auto& c : {Case{"a\n" + atBound + "\n" + atBound, nullptr},
                          Case{"a\nb\n" + atBound + "x\n", ":3: a line is longer than 4096 bytes"},
                          Case{"a\n" + atBound + "x", ":2: a line is longer than 4096 bytes"},
                          Case{shortLines + shortLines + "\n", ": the file is longer than 1048576 bytes"}}) {
        temp.Write("d.txt", c.text);
        std::string error;
        const auto text = ReadDescriptionFile(temp / "d.txt", error);
        if (!c.where) {
            EXPECT_TRUE(text && *text == c.text) << error;
            continue;
        }
        EXPECT_FALSE(text);
        // Finding the path at position 0 means the message begins with it.
        EXPECT_EQ(error.rfind(temp / "d.txt", 0), 0u) << error;
        EXPECT_NE(error.find(c.where), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace qm
