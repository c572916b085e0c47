// qmserver's handlers called with datagrams directly, on a server prepared without sockets.
#include <gtest/gtest.h>

#include <array>

#include "server/protocol/fileserver.h"
#include "support/testsignatures.h"
#include "wire/ipx.h"
#include "wire/ncplite.h"

namespace qm::server {
namespace {

ServerDescription OneUserServer() {
    ServerDescription d;
    d.name = "FS1";
    d.users = {"ADMIN"};
    d.connections.push_back({1, "ADMIN", {0x7F000001, 4003}, std::nullopt, 0});
    d.nlm = ServerDescription::Nlm{};
    d.signatures = {qm::testing::TestSignatures()};
    return d;
}

TEST(PreparedServer, AnswersABinderyScanHandedToItWithoutSockets) {
    FileServer server(OneUserServer(), nullptr);
    std::string error;
    ASSERT_TRUE(server.Prepare(error)) << error;
    NetWareBuffer buffer{};
    ncp::ScanRequest::Build(buffer, 0xFFFFFFFF, ncp::kTypeUser, "*");
    const auto request = ncp::RequestDatagram::Make(ncp::kFunction, 1, 42, buffer);

    bool parsed = false;
    const auto reply = ncp::ReplyDatagram::Parse(server.AnswerNcp(request.bytes.data(), request.bytes.size(), parsed));
    ASSERT_TRUE(parsed);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->completion, ncp::kSuccess);
    EXPECT_EQ(reply->sequence, 42);
    // The name follows the 4-byte object id and 2-byte type; it is read up to its terminating NUL.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply->data.data() + 6)), "ADMIN");

    // parsed is still true from the first call, so a request one byte short must actively set it
    // to false.
    server.AnswerNcp(request.bytes.data(), request.bytes.size() - 1, parsed);
    EXPECT_FALSE(parsed);
}

TEST(PreparedServer, CountsAnNlmPacketToAServerWithoutNlmAsMalformed) {
    ServerDescription d = OneUserServer();
    d.nlm.reset();
    FileServer server(d, nullptr);
    std::string error;
    ASSERT_TRUE(server.Prepare(error)) << error;
    IpxPacket packet;
    packet.SetDestination(IpxAddress::Make(1, 0x7F000001, 5241, 0x8374));
    packet.SetSource(IpxAddress::Make(1, 0x7F000001, 4003, 0x4003));
    packet.SetSignature();
    // The source in the packet matches the sender passed here and the signature is set, which
    // leaves the missing nlm as the reason for the count.
    server.HandleNlmPacket(packet.bytes.data(), packet.bytes.size(), 0x7F000001, 4003);
    EXPECT_EQ(server.MalformedDatagrams(), 1u);
    EXPECT_EQ(server.NlmPackets(), 0u);
}

}  // namespace
}  // namespace qm::server
