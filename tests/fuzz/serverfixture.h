#pragma once
// A qmserver prepared without sockets, whose handlers the fuzz targets call directly with
// datagrams: users, a group, a dead and a live NLM object, two connections of 127.0.0.1
// (one sealing with the test key, one with key none), a password, access monitoring, and
// volume SYS: on the fenced scratch volume.
#include <memory>
#include <string>

#include "confinement.h"
#include "fuzzinput.h"
#include "server/protocol/fileserver.h"
#include "support/testkeys.h"

namespace qm::fuzz {

inline constexpr std::uint32_t kStationIpv4 = 0x7F000001;

inline server::ServerDescription FuzzServerDescription() {
    server::ServerDescription d;
    d.name = "FS1";
    d.listen = {kStationIpv4, 5240};
    d.network = 1;
    d.volumes.push_back({"SYS", TheFencedVolume().Root()});
    d.users = {"ADMIN", "JOE"};
    d.groups = {"EVERYONE"};
    // Connection 1 seals with the test key; connection 3 has key none, so plain datagrams
    // of 127.0.0.1 are taken too.
    d.connections.push_back({1, "ADMIN", {kStationIpv4, 4003}, qm::testing::TestKey(), 0});
    d.connections.push_back({3, "", {kStationIpv4, 4005}, std::nullopt, 0});
    d.nlm = server::ServerDescription::Nlm{{kStationIpv4, 5241}, 0x8374};
    d.password = "SECRET";
    d.accessMonitoring = true;
    d.deadNlms.push_back({{kStationIpv4, 5299}, 0x8374});
    // The test signature beside the program, never the machine's databases.
    d.signatures.push_back(server::ScanEngineSettings::TestSignatureFile());
    return d;
}

// The engine is compiled once, before the first input (LLVMFuzzerInitialize): the
// library keeps the compiled engine's blocks in pools of its own that the leak check
// cannot see into, so a compile inside an input would read as a leak of that input.
inline const std::shared_ptr<server::ScanEngine>& SharedEngine() {
    static const auto engine = [] {
        server::ScanEngineSettings settings = server::EngineSettingsOf(FuzzServerDescription());
        // A directory of its own beside the fence, so what the engine unpacks never counts
        // as something an input made outside the volume.
        static const ScratchDir scratch;
        settings.scratchDirectory = scratch.Path();
        auto e = std::make_shared<server::ScanEngine>(std::move(settings), nullptr);
        std::string error;
        Require(e->Load(error));
        return e;
    }();
    return engine;
}

// A server of its own on the shared engine.
inline std::unique_ptr<server::FileServer> PreparedServer() {
    auto server = std::make_unique<server::FileServer>(FuzzServerDescription(), nullptr, SharedEngine());
    std::string error;
    Require(server->Prepare(error));
    return server;
}

}  // namespace qm::fuzz
