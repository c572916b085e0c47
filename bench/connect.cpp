// RequestConnect with its bindery lookup against a local qmserver, sealed as every station
// seals, against the raw UDP round trips of 576 bytes on loopback that it makes: 2 NCP-lite
// requests and 4 chunks. And the sealing of one 576-byte packet alone.
#include <benchmark/benchmark.h>
#include <poll.h>

#include <atomic>
#include <thread>

#include "nlmlink/requests.h"
#include "platform/realclock.h"
#include "support/loopback.h"

namespace qm {
namespace {

void RequestConnectAgainstQmserver(benchmark::State& state) {
    testing::RunningServer server(testing::SampleServer());
    RealClock clock;
    WorkstationDescription description;
    WorkstationDescription::Server fs1;
    fs1.name = "FS1";
    fs1.host = "127.0.0.1";
    fs1.port = server->NcpPort();
    fs1.connection = 3;
    fs1.network = 1;
    fs1.key = testing::TestKey();
    description.servers.push_back(fs1);
    // One seal serves both shell and ipx. Each object below is handed some declared above it, and
    // reverse destruction takes link down before services and ipx.
    host::DatagramSeal seal;
    UdpNetWareShell shell(clock, description, seal);
    UdpIpx ipx(clock, description, seal);
    RecordingConsoleOutput out;
    StartupTrace trace(out);
    NetWareServices services(shell, ipx, trace);
    NlmLink link(ipx, services, clock);
    NlmRequests requests(link);
    // Server and link are built once, outside the timing, so an iteration is one more connect over
    // the same link; a failed one turns the result into an error.
    for (auto _ : state)
        if (!requests.RequestConnect("FS1")) state.SkipWithError("connect failed");
}
BENCHMARK(RequestConnectAgainstQmserver)->Unit(benchmark::kMicrosecond);

void RawUdpRoundTrips(benchmark::State& state) {
    testing::RawSocket echo(0x7F000001, testing::kPlain);
    std::atomic<bool> stop{false};
    std::thread echoer([&] {
        // The flag is read only between receives, so the join below depends on Receive returning
        // empty when no datagram comes; an empty result is not echoed.
        while (!stop) {
            std::uint16_t from = 0;
            auto datagram = echo.Receive(20, &from);
            if (!datagram.empty()) echo.SendTo(from, datagram);
        }
    });
    testing::RawSocket client(0x7F000001, testing::kPlain);
    const std::vector<std::uint8_t> packet(576, 0x4B);
    for (auto _ : state)
        for (int i = 0; i < state.range(0); ++i) {
            client.SendTo(echo.Port(), packet);
            benchmark::DoNotOptimize(client.Receive(1000));
        }
    // The flag goes up before the join, which would otherwise never return. The thread uses echo
    // and stop by reference, so it must end before they are destroyed.
    stop = true;
    echoer.join();
}
// The time reported is for the whole batch, not for one round trip: 4 is the chunks alone, 6 the 2
// requests plus the 4 chunks.
BENCHMARK(RawUdpRoundTrips)->Arg(4)->Arg(6)->Unit(benchmark::kMicrosecond);

void SealA576BytePacket(benchmark::State& state) {
    host::DatagramSeal seal;
    const host::SealKey key = testing::TestKey();
    const std::vector<std::uint8_t> packet(576, 0x4B);
    for (auto _ : state) benchmark::DoNotOptimize(seal.Seal(key, 3, host::SealDirection::kToServer, packet));
}
BENCHMARK(SealA576BytePacket)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qm

BENCHMARK_MAIN();
