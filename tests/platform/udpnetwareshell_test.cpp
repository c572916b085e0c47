#include "platform/udpnetwareshell.h"

#include <gtest/gtest.h>

#include <array>

#include "platform/testing/virtualclock.h"
#include "support/loopback.h"

namespace qm {
namespace {

// A station address that is not this machine's cannot be bound: the shell then sends
// nothing, rather than speaking for the station from a port the kernel chose.
TEST(UdpNetWareShell, AStationAddressThatCannotBeBoundSendsNothing) {
    testing::RawSocket server;
    WorkstationDescription description;
    description.ipxAddress = "192.0.2.1";
    WorkstationDescription::Server s;
    s.name = "FS1";
    s.host = "127.0.0.1";
    s.port = server.Port();
    s.connection = 3;
    s.network = 1;
    description.servers.push_back(s);
    VirtualClock clock;
    host::DatagramSeal seal;
    UdpNetWareShell shell(clock, description, seal);
    std::array<std::uint8_t, 4> request{};
    std::array<std::uint8_t, 64> reply{};
    EXPECT_NE(shell.Request(23, request, reply).al, 0);
    EXPECT_TRUE(server.Receive(200).empty());
}

}  // namespace
}  // namespace qm
