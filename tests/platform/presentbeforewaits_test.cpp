/*
 * Checks that the wrapped platform presents the page before operations that may block, by counting
 * presents on the underlying test display. Real DOS file handling sits behind the wrapper, so
 * local and network paths are told apart by an actual drive description. The steps run in order
 * and share file handles and a running count.
 */
#include "platform/presentbeforewaits.h"

#include <gtest/gtest.h>

#include "platform/hostdosfiles.h"
#include "platform/testing/testplatform.h"
#include "support/tempdir.h"

namespace qm {
namespace {

// Drive C: on the host and F: mapped to a server volume.
struct TwoDrives {
    TwoDrives() {
        description.home = "C:\\";
        description.drives.push_back({'C', tmp.MakeDir("c"), ""});
        // The map and the volume refer to this server by name, so all three must say FS1.
        description.servers.push_back({});
        description.servers.back().name = "FS1";
        description.volumes.push_back({"FS1", "SYS:", tmp.MakeDir("sys")});
        description.maps.push_back({'F', "FS1", "SYS:", ""});
    }
    testing::TempDir tmp;
    WorkstationDescription description;
};

TEST(PresentBeforeWaits, EveryWaitThatCanBlockPresentsThePageOnceTheProgramHasShownIt) {
    TestPlatform t;
    TwoDrives drives;
    HostDosFiles dos(drives.description);
    Platform machine{t.clock, t.page, t.display, t.keyboard, t.mouse, t.speaker, t.allocator, t.out,
                     t.environment, t.printer, dos, t.netware, t.ipx, t.child};
    PresentBeforeWaits waits(machine);
    // Operations must go through this wrapped platform; calls on the original one would bypass the
    // presenting.
    Platform& program = waits.platform();

    program.ipx.Wait(10);  // before the first screen the terminal is not the program's
    EXPECT_EQ(t.display.presents, 0);
    program.display.Present(t.page);
    EXPECT_EQ(t.display.presents, 1);

    int expected = 1;
    // The count is cumulative and compared exactly, so a missing present and a doubled one both
    // fail, under the name of the step.
    const auto step = [&](const char* what, bool presents, auto&& operation) {
        operation();
        if (presents) ++expected;
        EXPECT_EQ(t.display.presents, expected) << what;
    };
    // Filled by the create steps and used by the later writes and closes, so those steps can't be
    // reordered.
    DosHandle local = 0, network = 0;
    std::uint16_t done = 0;
    std::uint8_t attributes = 0;
    std::array<std::uint8_t, 4> reply{};
    step("an IPX wait", true, [&] { program.ipx.Wait(10); });
    step("a NetWare request", true, [&] { program.netware.Request(0xE3, {}, reply); });
    step("the printer", true, [&] { program.printer.Write("x"); });
    step("a child program", true, [&] { program.child.Run({"C:\\COMMAND.COM", {}, "", ""}); });
    step("a local create", false, [&] { program.files.Create("C:\\A.TXT", 0, local); });
    step("a local write", false, [&] { program.files.Write(local, "a", 1, done); });
    // The result is checked because the next two steps need a handle that really belongs to the
    // network drive.
    step("a network create", true, [&] { EXPECT_EQ(program.files.Create("F:\\B.TXT", 0, network), 0); });
    step("a network write", true, [&] { program.files.Write(network, "b", 1, done); });
    step("a network close", true, [&] { program.files.Close(network); });
    step("a local close", false, [&] { program.files.Close(local); });
    // No drive letter here: a path naming server and volume must count as network too.
    step("a volume path", true, [&] { program.files.GetAttributes("FS1/SYS:\\B.TXT", attributes); });
    step("a local path", false, [&] { program.files.GetAttributes("C:\\A.TXT", attributes); });
    EXPECT_EQ(t.printer.Status(), program.printer.Status());
}

}  // namespace
}  // namespace qm
