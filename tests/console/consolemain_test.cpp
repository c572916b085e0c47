/*
 * Runs the console once from start to end with no server attached and checks the page on which it
 * waits for a key. The console puts the old screen back before it returns, so a display handed to
 * it in the platform copies that page while the prompt is still up. The checks then read the
 * copied rows, and the live page only for the restored screen.
 */
#include "console/consolemain.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/testing/testplatform.h"

namespace qm {
namespace {

struct ConsoleRun {
    TestPlatform t;
    FixedCountry country;
    ConsoleSetup setup{"/nonexistent-quillmar-dir", "C:\\QMCONSOL.EXE", false, {}};
    std::string rowsAtKey[25];
    std::uint8_t shadeAttr = 0;
};

TEST(RunConsole, WithoutAServerShowsTheMessageWaitsForAKeyAndEndsWithCode0) {
    ConsoleRun r;
    // The key comes later, so that the page can be read while the bar waits.
    r.t.keyboard.After(100).Type("x");
    int code = -1;
    struct Snapshot final : Display {
        explicit Snapshot(ConsoleRun& run) : run_(run) {}
        void Present(const TextPage& page) override {
            // Pages without the prompt in row 25 are passed over, so the restored screen at the
            // end cannot replace the copied rows.
            if (page.RowText(25).find("Press any key") == std::string::npos) return;
            for (int row = 1; row <= 25; ++row) run_.rowsAtKey[row - 1] = page.RowText(row);
            run_.shadeAttr = page.Attr(1, 10);
        }
        ConsoleRun& run_;
    } snapshot(r);
    Platform platform{r.t.clock, r.t.page, snapshot, r.t.keyboard, r.t.mouse, r.t.speaker,
                      r.t.allocator, r.t.out, r.t.environment, r.t.printer};
    TextPage before = r.t.page;
    code = RunConsole(platform, r.country, r.setup);
    EXPECT_EQ(code, 0);

    const std::string shade(80, '\xB0');
    EXPECT_EQ(r.rowsAtKey[0], "\xDA" + std::string(78, '\xC4') + "\xBF");
    EXPECT_EQ(r.rowsAtKey[1].substr(0, 40), "\xB3  QUILLMAR(tm) NLM Job Console v7.01   ");
    EXPECT_EQ(r.rowsAtKey[1].substr(57, 12), "Quillmar.NLM");
    EXPECT_EQ(r.rowsAtKey[2], "\xC0" + std::string(78, '\xC4') + "\xD9");
    for (int row = 4; row <= 24; ++row)
        if (row < 11 || row > 14) {
            EXPECT_EQ(r.rowsAtKey[row - 1], shade) << row;
        }
    EXPECT_EQ(r.shadeAttr, 0x1F);
    // The message takes 21 characters with its spaces, so the frame stands in columns 29 and 51,
    // centred on column 40 of 80.
    EXPECT_EQ(r.rowsAtKey[12].substr(27, 26), "\xB0\xB3 No server attached. \xB3\xB0\xB0");
    EXPECT_EQ(r.rowsAtKey[24].substr(0, 30), "Press any key to continue...  ");
    // At the end the screen is as it was.
    EXPECT_EQ(r.t.page.Bytes(), before.Bytes());
    EXPECT_TRUE(r.t.keyboard.Finished());
}

}  // namespace
}  // namespace qm
