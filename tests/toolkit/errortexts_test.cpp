/*
 * Checks the step that turns an error code into message text and a button choice, without any
 * screen. IoErrorMessageFor reads IoError and the ignored codes from the shared state and returns
 * no value when nothing is to be shown. It also writes back to that state: a code may be reduced
 * to its low byte, and code 103 clears CancelFlag.
 */
#include "toolkit/errortexts.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(ErrorTexts, ShowsTheTableTextAndButtonsAfterMasking) {
    struct Case { int ioError; const char* text; int buttons; int ioErrorAfter; };
    // The value in buttons is 1 for the rows that offer a retry and 0 for the others. 258 shares
    // the text of 2 and is stored as 2, while 18 shares that text but keeps its own number.
    for (auto c : std::initializer_list<Case>{
             {2, "F:\\A.TXT - File not found.", 1, 2},
             {18, "F:\\A.TXT - File not found.", 1, 18},
             {258, "F:\\A.TXT - File not found.", 1, 2},
             {4, "F:\\A.TXT - Too many open files.", 0, 4},
             {8, "F:\\A.TXT - Not enough memory.", 0, 8},
             {152, "F:\\A.TXT - Drive not ready.", 1, 152},
             {154, "F:\\A.TXT - CRC error in data.", 0, 154},
             {83, "F:\\A.TXT - File in use. Cannot open!", 1, 83},
             {101, "F:\\A.TXT - Disk full.", 0, 101},
             {162, "F:\\A.TXT - Hardware failure.", 0, 162},
             {42, "F:\\A.TXT - Error No: 42", 1, 42},
             {241, "F:\\A.TXT", 0, 241},
             {-5, "F:\\A.TXT - Error No: -5", 1, -5},
         }) {
        SharedState shared;
        shared.IoError = static_cast<std::int16_t>(c.ioError);
        auto message = IoErrorMessageFor(shared, "F:\\A.TXT");
        ASSERT_TRUE(message.has_value()) << c.ioError;
        EXPECT_EQ(message->text.Str(), c.text) << c.ioError;
        EXPECT_EQ(message->buttons, c.buttons) << c.ioError;
        EXPECT_EQ(shared.IoError, c.ioErrorAfter) << c.ioError;
    }
}

TEST(ErrorTexts, ShowsNothingForNoErrorOrAnIgnoredOneAndKeepsCancelFlag) {
    struct Case { int ioError; CodeSet ignored; };
    // 256 has a low byte of 0 and so counts as no error. 258 and -254 both have the low byte 2,
    // which is the one compared with the ignored codes.
    for (auto c : std::initializer_list<Case>{
             {0, {}}, {256, {}}, {2, Codes({2})}, {258, Codes({2})}, {-254, Codes({2})}}) {
        SharedState shared;
        shared.IoError = static_cast<std::int16_t>(c.ioError);
        shared.IgnoredIoErrors = c.ignored;
        shared.CancelFlag = true;
        EXPECT_FALSE(IoErrorMessageFor(shared, "X").has_value()) << c.ioError;
        EXPECT_TRUE(shared.CancelFlag) << c.ioError;
    }
}

TEST(ErrorTexts, Code103ShowsNothingAndClearsCancelFlag) {
    SharedState shared;
    // 615 is 0x267, whose low byte 0x67 is 103.
    shared.IoError = 103 + 512;
    shared.CancelFlag = true;
    EXPECT_FALSE(IoErrorMessageFor(shared, "X").has_value());
    EXPECT_FALSE(shared.CancelFlag);
    EXPECT_EQ(shared.IoError, 103);
}

}  // namespace
}  // namespace qm
