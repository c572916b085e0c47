/*
 * Checks how a stored I/O error code becomes an error box on the page. A test puts a code into the
 * shared state, calls ReportIoError through the ErrorReporter interface, and then reads the page,
 * the code and CancelFlag back. With no key scripted, the box's wait for a key ends in
 * KeyScriptEnded and leaves the box on the page to be read.
 */
#include "toolkit/errorreport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/toolkitfixture.h"

namespace qm {
namespace {

// The report works on the toolkit's own shared state and boxes, so a code set in shared reaches it
// and the button chosen can be read from boxes.
struct Reporting : Toolkit {
    Reporting() {
        Start();
        windows.ErrorWindow.animate = false;
        windows.ErrorWindow.sound = false;
    }
    ErrorReport report{shared, boxes};
    ErrorReporter& reporter = report;
};

TEST(ReportIoError, ShowsTheTextOfTheCodeWithItsButtons) {
    struct Case { int code; const char* text; bool retry; int codeAfter; };
    // 258 is 0x102: its low byte 2 selects the text and also replaces the stored code. -5 is kept
    // and printed with its sign.
    for (const auto& c : std::vector<Case>{
             {258, "C:\\A.DAT - File not found.", true, 2},
             {42, "C:\\A.DAT - Error No: 42", true, 42},
             {241, "C:\\A.DAT", false, 241},
             {101, "C:\\A.DAT - Disk full.", false, 101},
             {-5, "C:\\A.DAT - Error No: -5", true, -5}}) {
        Reporting r;
        r.shared.IoError = static_cast<std::int16_t>(c.code);
        EXPECT_THROW(r.reporter.ReportIoError("C:\\A.DAT"), KeyScriptEnded) << c.code;
        EXPECT_EQ(r.shared.IoError, c.codeAfter) << c.code;
        const OutputWindow& box = r.windows.Output();
        EXPECT_EQ(r.Row(box.top, box.left + 1, box.left + static_cast<int>(std::string(c.text).size())), c.text)
            << c.code;
        const std::string buttons = r.Row(box.bottom);
        EXPECT_EQ(buttons.find("Retry") != std::string::npos, c.retry) << c.code;
        EXPECT_NE(buttons.find("Quit"), std::string::npos) << c.code;
    }
}

TEST(ReportIoError, ShowsNothingForNoErrorAnIgnoredCodeOr103) {
    struct Case { int code; bool ignore2; bool cancelBefore; bool cancelAfter; };
    // CancelFlag keeps its value in the first three rows; 103 alone turns it from true to false.
    for (const auto& c : std::vector<Case>{
             {0, false, true, true},
             {2, true, true, true},
             {-254, true, false, false},  // its low byte is 2
             {103, false, true, false}}) {
        Reporting r;
        if (c.ignore2) r.shared.IgnoredIoErrors.set(2);
        r.shared.IoError = static_cast<std::int16_t>(c.code);
        r.shared.CancelFlag = c.cancelBefore;
        const TextPage before = r.t.page;
        r.reporter.ReportIoError("C:\\A.DAT");
        EXPECT_EQ(r.t.page.Bytes(), before.Bytes()) << c.code;
        EXPECT_EQ(r.shared.CancelFlag, c.cancelAfter) << c.code;
    }
}

TEST(ReportIoError, RetryAndQuitAreTheCallersDecision) {
    Reporting r;
    r.shared.IoError = 21;
    r.t.keyboard.Type("\r");
    r.reporter.ReportIoError("A:");
    EXPECT_FALSE(r.shared.CancelFlag);
    EXPECT_EQ(r.boxes.ButtonChoice, 0);
    // IoError is still 21 after the first call, so the second call shows the box again.
    r.t.keyboard.Type("q");
    r.reporter.ReportIoError("A:");
    EXPECT_TRUE(r.shared.CancelFlag);
    EXPECT_EQ(r.boxes.ButtonChoice, 1);
}

}  // namespace
}  // namespace qm
