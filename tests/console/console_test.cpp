/*
 * Runs the whole console without any server and checks the ways it ends or reports early: no
 * network drive, the help screen and the startup trace. Each test gives ConsoleHarness its
 * arguments, keys and display before Run, then reads the return code, the final page or the text
 * written to the plain output. The page is restored on leaving, so a message shown in between has
 * to be caught while it is presented.
 */
#include "app/console.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/consolefixture.h"

namespace qm {
namespace {

using testing::Cp437;
using testing::ConsoleHarness;
using testing::NamedJob;


TEST(Console, WithoutANetworkDriveShowsNoServerAttachedAndEndsWithCode0) {
    ConsoleHarness h({}, {});
    h.t.keyboard.After(100).Type("x");
    TextPage before = h.t.page;
    std::string rowAtKey;
    // The message is read while the bar waits for its key.
    struct Snapshot final : Display {
        explicit Snapshot(std::string& row) : row_(row) {}
        void Present(const TextPage& page) override {
            // The bar's text on row 25 marks the moment when the message on row 13 is complete;
            // other pages are ignored.
            if (page.RowText(25).find("Press any key") != std::string::npos) row_ = page.RowText(13);
        }
        std::string& row_;
    } snapshot(rowAtKey);
    h.display = &snapshot;
    EXPECT_EQ(h.Run(), 0);
    EXPECT_NE(rowAtKey.find(Cp437("│ No server attached. │")), std::string::npos) << rowAtKey;
    EXPECT_EQ(h.t.page.Bytes(), before.Bytes());
    EXPECT_TRUE(h.t.keyboard.Finished());
}

TEST(Console, HelpTextIsPrintedAndEndsWithCode0) {
    struct Case {
        std::vector<std::string> arguments;
        bool help;
        const char* version;
    };
    for (const Case& c : std::initializer_list<Case>{{{"/?"}, true, "v7.01"},
                                                     {{"/h"}, true, "v7.01"},
                                                     {{"??"}, true, "v7.01"},
                                                     {{"/t", "/?"}, true, "v7.0101"},
                                                     {{"?"}, false, ""}}) {
        ConsoleHarness h({}, {}, c.arguments);
        const int code = h.Run();
        const std::string& out = h.t.out.written;
        if (!c.help) {
            EXPECT_EQ(out.find("This help screen"), std::string::npos) << c.arguments[0];
            // A lone "?" is not taken as a help switch, so the console starts normally and is left
            // waiting for a key that was never scripted.
            EXPECT_EQ(code, -1);
            continue;
        }
        EXPECT_EQ(code, 0) << c.arguments[0];
        // Padding to 56 before the append keeps "Quillmar.NLM" in the same column for both
        // versions, whose left parts take 36 and 38 characters.
        Text title = PadText(std::string("  QUILLMAR(tm) NLM Job Console ") + c.version, 56, true);
        title.Append("Quillmar.NLM");
        const std::string expected = "<clear>\n" + PadText(title, 77, true).Str() +
                                     "\n\n     /W - B & W display mode.\n     /S - Sound effects.\n"
                                     " /?, /H - This help screen.\n\n";
        EXPECT_EQ(out, expected) << c.arguments[0];
        // Nothing was drawn: the help comes before the background.
        EXPECT_EQ(h.Row(12), std::string(80, ' '));
    }
}

TEST(Console, StartupTraceListsTheModulesInTheirOrder) {
    ConsoleHarness h({}, {}, {"JJSUUSEKQX"});
    h.Run();
    const std::string& out = h.t.out.written;
    std::vector<std::string> names;
    // MEMORY6 ends its line without a line end.
    for (std::size_t at = 0; at < out.size();) {
        // For the last line find gives npos, which min turns into the size; at then becomes size +
        // 1 and the loop ends.
        std::size_t end = std::min(out.find('\n', at), out.size());
        const std::string line = out.substr(at, end - at);
        at = end + 1;
        ASSERT_EQ(line.substr(line.size() - 5), "DONE.") << line;
        names.push_back(line.substr(0, line.size() - 5));
    }
    const std::vector<std::string> expected = {
        " 0  UTILS    - ", " 1  COLORS   - ", " 2  DIRECT   - ", " 3  IO       - ", " 4 *LINEKIT  - ",
        " 5  NETSVC   - ", " 6  SAVEBOOT - ", " 7  SYSINFO  - ", " 8  FUNC32   - ", " 9 *CHOICE   - ",
        "10  IO6      - ", "11  IOFILE   - ", "12 -OPTION   - ", "13 -SWITCHES - ", "14  MEMORY6  - "};
    EXPECT_EQ(names, expected);
    EXPECT_NE(out.back(), '\n');
}

}  // namespace
}  // namespace qm
