/*
 * Checks how a workstation's NetWare services find a server and send it requests: drives and
 * server names are resolved from the station's description, and requests go to the default
 * connection. A request leaves its outcome in NetWareFailed and NetWareCompletion, which the next
 * request sets anew, so they are read straight after the call. Tests that need answers start a
 * server on the loopback first, and time-outs are measured on the station's virtual clock.
 */
#include "netware/netwareservices.h"

#include <gtest/gtest.h>

#include "support/loopback.h"
#include "wire/ncplite.h"

namespace qm {
namespace {

using testing::RunningServer;
using testing::SampleServer;
using testing::Workstation;

TEST(NetWareServices, DriveServerPathGivesTheServerAndTheVolumePath) {
    Workstation station({{"FS1", 1}, {"FS2", 2}});
    station.description.maps = {{'F', "FS1", "SYS:", ""}, {'G', "FS2", "SYS:", "USERS\\BOB"}};
    struct Case { char drive; const char* server; const char* volumePath; };
    // A small letter finds its drive too, and the mapped directory follows the volume's colon with
    // no backslash between: g gives SYS:USERS\BOB.
    for (auto c : std::initializer_list<Case>{{'F', "FS1", "SYS:"}, {'g', "FS2", "SYS:USERS\\BOB"}}) {
        PathText server, volumePath;
        station.services->GetDriveServerPath(c.drive, server, volumePath);
        EXPECT_EQ(server.Str(), c.server) << c.drive;
        EXPECT_EQ(volumePath.Str(), c.volumePath) << c.drive;
    }
}

TEST(NetWareServices, SelectServerFindsALowerCaseNameAndAnUnknownOneClearsThePreference) {
    Workstation station({{"FS1", 1}, {"FS2", 2}});
    std::uint32_t network = 0;
    // Connections are numbered from 1 in the order of the station's servers, so FS2 is 2.
    EXPECT_EQ(station.services->FindServerConnection("fs2", &network), 2);
    EXPECT_EQ(network, 2u);
    EXPECT_TRUE(station.services->SelectServer("fs2"));
    EXPECT_EQ(station.services->GetDefaultConnection(), 2);
    // A failed choice does not leave FS2 chosen: a caller that goes on regardless speaks to
    // connection 1.
    EXPECT_FALSE(station.services->SelectServer("FS9"));
    EXPECT_EQ(station.services->GetDefaultConnection(), 1);  // back to the primary
}

TEST(NetWareServices, ShellPresentNeedsIpxAndAConnection) {
    Workstation attached({{"FS1", 1}});
    EXPECT_TRUE(attached.services->ShellPresent());
    Workstation alone({});
    EXPECT_FALSE(alone.services->ShellPresent());
}

TEST(NetWareServices, RequestsGoToTheDefaultConnectionsServer) {
    RunningServer fs1(SampleServer());
    auto second = SampleServer();
    second.name = "FS2";
    // FS2 still has connection 3 under ADMIN but no such user, so the same request succeeds there
    // with an empty name.
    second.users = {"MARY"};
    RunningServer fs2(second);
    Workstation station({{"FS1", fs1->NcpPort()}, {"FS2", fs2->NcpPort()}});
    const auto connectionUser = [&] {
        NetWareBuffer request{}, reply{};
        ncp::ConnectionRequest::Build(request, ncp::kGetConnectionInformation, 3);
        station.services->NetWareRequest(ncp::kFunction, request, reply);
        EXPECT_FALSE(station.services->NetWareFailed);
        return ncp::RequestName(reply.data() + ncp::ConnectionInformationReply::kObjectName, 48);
    };
    EXPECT_EQ(connectionUser(), "ADMIN");
    station.services->SelectServer("FS2");
    EXPECT_EQ(connectionUser(), "");  // user ADMIN is no bindery object there
}

TEST(NetWareServices, CompletionCodesOfTheServer) {
    RunningServer server(SampleServer());
    Workstation station({{"FS1", server->NcpPort()}});
    struct Case { const char* what; std::function<void(NetWareBuffer&)> build; std::uint8_t completion; };
    // The last two cases part 0xFB from 0xFC: JOE exists and lacks the property, while NOBODY
    // lacks both and is answered for the missing object.
    for (const auto& c : std::initializer_list<Case>{
             {"connection not in use", [](auto& b) { ncp::ConnectionRequest::Build(b, ncp::kGetConnectionInformation, 9); }, 0xFF},
             {"address of connection 4", [](auto& b) { ncp::ConnectionRequest::Build(b, ncp::kGetInternetAddress, 4); }, 0},
             {"address not in use", [](auto& b) { ncp::ConnectionRequest::Build(b, ncp::kGetInternetAddress, 9); }, 0xFF},
             {"users by wildcard", [](auto& b) { ncp::ScanRequest::Build(b, 0xFFFFFFFF, 1, "J*"); }, 0},
             {"no match", [](auto& b) { ncp::ScanRequest::Build(b, 0xFFFFFFFF, 1, "X?"); }, 0xFC},
             {"no such property", [](auto& b) { ncp::ReadPropertyRequest::Build(b, 1, "JOE", 1, "NET_ADDRESS"); }, 0xFB},
             {"no such object", [](auto& b) { ncp::ReadPropertyRequest::Build(b, 1, "NOBODY", 1, "X"); }, 0xFC}}) {
        NetWareBuffer request{}, reply{};
        c.build(request);
        station.services->NetWareRequest(ncp::kFunction, request, reply);
        EXPECT_EQ(station.services->NetWareCompletion, c.completion) << c.what;
        EXPECT_EQ(station.services->NetWareFailed, c.completion != 0) << c.what;
    }
    NetWareBuffer request{}, reply{};
    ncp::ConnectionRequest::Build(request, ncp::kGetInternetAddress, 4);
    station.services->NetWareRequest(ncp::kFunction, request, reply);
    EXPECT_EQ(IpxAddress::FromBytes(reply.data() + 2), IpxAddress::Make(1, 0x7F000001, 4004, 0x4003));
}

TEST(NetWareServices, AServerThatIsDownFailsAtOnceForTenSeconds) {
    RunningServer server(SampleServer());
    Workstation station({{"FS1", server->NcpPort()}});
    server.Stop();
    NetWareBuffer request{}, reply{};
    ncp::ConnectionRequest::Build(request, ncp::kGetConnectionInformation, 3);
    station.services->NetWareRequest(ncp::kFunction, request, reply);
    EXPECT_TRUE(station.services->NetWareFailed);
    // A live server gives the same code for a connection not in use, so the completion code alone
    // does not tell the two apart.
    EXPECT_EQ(station.services->NetWareCompletion, 0xFF);
    const std::uint64_t afterFirst = station.clock.Elapsed();
    EXPECT_GE(afterFirst, 2000u);  // two tries of one second
    // Within ten seconds the failure is repeated without asking: the virtual clock does not move,
    // so nothing was waited for.
    station.services->NetWareRequest(ncp::kFunction, request, reply);
    EXPECT_TRUE(station.services->NetWareFailed);
    EXPECT_EQ(station.clock.Elapsed(), afterFirst);
    station.clock.Advance(10000);
    station.services->NetWareRequest(ncp::kFunction, request, reply);
    EXPECT_GE(station.clock.Elapsed(), afterFirst + 10000 + 2000);  // asked again
}

TEST(NetWareServices, AShellThatCannotBindItsStationAddressSendsNothing) {
    // Left unbound, the socket would take an address of the kernel's choice on its first
    // send and speak to the server as another station.
    RunningServer fs1(SampleServer());
    Workstation station({{"FS1", fs1->NcpPort()}});
    station.description.ipxAddress = "192.0.2.1";  // no address of this machine
    // A shell of its own, made after the address was changed. FS1 is running, so the failure comes
    // from the bind and not from a silent server.
    UdpNetWareShell shell(station.clock, station.description, station.seal);
    NetWareBuffer request{}, reply{};
    ncp::ConnectionRequest::Build(request, ncp::kGetConnectionInformation, 3);
    const NetWareShell::Outcome outcome = shell.Request(ncp::kFunction, request, reply);
    EXPECT_TRUE(outcome.carry);
    EXPECT_EQ(outcome.al, ncp::kFailure);
}

}  // namespace
}  // namespace qm
