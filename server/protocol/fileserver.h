#pragma once
// qmserver's protocol side: the bindery and connection table answered over NCP-lite,
// and the Quillmar NLM on its UDP port and IPX socket, with the worker that keeps and runs
// the jobs. One poll loop serves both sockets and ticks the worker at every
// second until Stop; a test runs it on its own thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/uniquefd.h"
#include "server/protocol/bindery.h"
#include "server/protocol/dropmessages.h"
#include "server/jobs/nlmworker.h"
#include "server/protocol/requestreassembly.h"
#include "server/scan/scanengine.h"
#include "server/scan/scratchdirectory.h"
#include "server/base/serverclock.h"
#include "server/base/serverdescription.h"
#include "server/protocol/stationseals.h"
#include "wire/ipx.h"

namespace qm::server {

class FileServer {
public:
    using Log = std::function<void(const std::string&)>;

    // On the server's real local time. `engine`: one compiled already, shared with other
    // servers (a fuzz target's, made anew for each input); none: its own, from the
    // description's signatures.
    FileServer(ServerDescription description, Log log, std::shared_ptr<ScanEngine> engine = nullptr);
    // On a given clock (a test's virtual one).
    FileServer(ServerDescription description, Log log, const ServerClock& clock, std::shared_ptr<ScanEngine> engine = nullptr);
    ~FileServer();
    FileServer(const FileServer&) = delete;
    FileServer& operator=(const FileServer&) = delete;

    // Binds both endpoints, compiles the scan engine and has the worker load the active
    // jobs (a moment missed while the server was down runs now when
    // it is less than an hour back); false with a reason.
    bool Start(std::string& error);
    // Everything Start does but binding: compiles the scan engine, has the worker load the
    // active jobs and builds the bindery. A server prepared so
    // answers datagrams handed to it directly (its replies go nowhere).
    bool Prepare(std::string& error);
    // Serves until Stop (from any thread or a signal handler), then stops the running
    // scans and waits for them.
    void Run();
    void Stop();
    // The file the description was read from, read again at each Reload after this call.
    void SetDescriptionFile(std::string path) { descriptionFile_ = std::move(path); }
    // SIGHUP; safe in a handler. The loop then compiles the signatures anew on the engine's
    // own thread and reads the description file again: its connections, users and groups
    // replace the old ones, and a changed entry of another kind is logged as taking effect
    // at the next start. A file that does not parse changes nothing and is logged.
    void Reload();
    // Makes the loop look at the clock now rather than at the next second (a test that
    // moved its virtual clock).
    void Wake();
    // qmserver's own log of the jobs' starts, ends and finds (set before Start; it outlives
    // the server's runs).
    void ReportJobsTo(const ServerLog& log) { worker_.ReportRunsTo(&log); }
    // Told true on the loop when a Reload begins, and false once the description is read
    // and the signatures are compiled (systemd's RELOADING=1 and READY=1).
    void WhenReloading(std::function<void(bool reloading)> tell) { tellReload_ = std::move(tell); }

    std::uint16_t NcpPort() const { return ncpPort_; }
    std::uint16_t NlmPort() const { return nlmPort_; }
    // "ready FS1 ncp=IP:PORT nlm=IP:PORT"
    std::string ReadyLine() const;
    IpxAddress NlmAddress() const;
    ScanEngine& Engine() { return *engine_; }

    // Requests whose first chunks came but not yet the last: at most this many a station
    // (its IPv4 address) and in all, each dropped when it hears nothing for 5 seconds.
    static constexpr std::size_t kRequestsPerStation = RequestReassembly::kPerStation;
    static constexpr std::size_t kRequestsInAll = RequestReassembly::kInAll;
    std::size_t RequestsInProgress() const { return requests_.InProgress(); }

    std::uint64_t MalformedDatagrams() const { return malformed_; }
    std::uint64_t ForeignDatagrams() const { return foreign_; }
    // NLM request packets taken in (from known stations, well formed).
    std::uint64_t NlmPackets() const { return nlmPackets_; }
    // Passes of the loop's timed work (the worker's tick, the expiry of unfinished requests,
    // the count of drops not logged) begun and ended: a pass begun after a test moved its
    // clock has seen the new time once TicksEnded() reaches it.
    std::uint64_t TicksBegun() const { return ticksBegun_; }
    std::uint64_t TicksEnded() const { return ticksEnded_; }
    // The NLM's worker, for a test that holds its runs (NlmWorker::HoldRunsWith).
    NlmWorker& Worker() { return worker_; }

    // A UDP payload as it arrived on the NCP-lite or the NLM socket from fromIpv4:fromPort:
    // opened (or taken plain from a "key none" station) and handed to AnswerNcp or
    // HandleNlmPacket, or dropped with a rate-limited line and no reply.
    void ReceiveNcpDatagram(std::span<const std::uint8_t> datagram, std::uint32_t fromIpv4, std::uint16_t fromPort);
    void ReceiveNlmDatagram(std::span<const std::uint8_t> datagram, std::uint32_t fromIpv4, std::uint16_t fromPort);
    // Datagrams dropped because they did not open, or came plain from a keyed station.
    std::uint64_t UnsealedDatagrams() const { return unsealed_; }

    // The reply datagram to a plain NCP-lite request; parsed is false (and no reply is due)
    // when the datagram is not a request.
    std::vector<std::uint8_t> AnswerNcp(const std::uint8_t* datagram, std::size_t size, bool& parsed);
    // One plain datagram that arrived on the NLM's UDP port from fromIpv4:fromPort; its
    // replies go out as `seal` says.
    void HandleNlmPacket(const std::uint8_t* packet, std::size_t size, std::uint32_t fromIpv4, std::uint16_t fromPort,
                         const ReplySeal& seal = {});

private:
    struct Outgoing {
        std::uint64_t dueMs;
        std::uint32_t ipv4;
        std::uint16_t port;
        std::vector<std::uint8_t> bytes;  // plain, sealed when it is sent
        ReplySeal seal;
    };

    void ReloadDescription();
    using Receiver = void (FileServer::*)(std::span<const std::uint8_t>, std::uint32_t, std::uint16_t);
    // Hands the datagrams waiting on a socket (a pass's worth) to `receive`; one longer than
    // `largest` bytes is cut, so it fails its seal.
    void Serve(int fd, std::size_t largest, Receiver receive);
    // Whether a packet from fromIpv4:fromPort naming `source` is answered: the station is in
    // the connection table and the source is the sender's own IPX address.
    bool FromKnownStation(const IpxAddress& source, std::uint32_t fromIpv4, std::uint16_t fromPort);
    // The payload of the reply to chunk `chunk` (0-based); false: no reply at all.
    bool ReplyPayload(RequestReassembly::Request& progress, std::size_t chunk, const std::uint8_t* payload, std::uint8_t* out);
    bool DeleteLog(const JobRecord& record);
    // The engine of the description's signatures and limits, on the scratch directory.
    std::shared_ptr<ScanEngine> OwnEngine();
    static NlmWorkerSettings WorkerSettings(const ServerDescription& description, const Log& log,
                                            std::shared_ptr<const ScanEngine> engine);
    // The plain datagram of a sealed or plain arrival, with how its reply goes out; false
    // (dropped and logged) when it is not taken.
    bool OpenArrival(std::span<const std::uint8_t> datagram, std::uint32_t fromIpv4, std::uint16_t fromPort,
                     std::vector<std::uint8_t>& plain, ReplySeal& seal);
    // Sends a plain datagram from the socket, sealed as `seal` says.
    void SendSealed(int fd, std::uint32_t ipv4, std::uint16_t port, std::span<const std::uint8_t> plain, const ReplySeal& seal);
    void Queue(std::uint32_t ipv4, std::uint16_t port, std::vector<std::uint8_t> bytes, std::uint32_t delayMs,
               const ReplySeal& seal);
    void FlushDue();
    // Whether a connection of the table is on this IPv4 address.
    bool InConnectionTable(std::uint32_t ipv4) const;
    std::uint64_t NowMs() const;

    ServerDescription description_;
    Log log_;
    DropMessages dropMessages_{log_};
    DropMessages requestMessages_{log_, "requests"};  // connects, submits, deactivations, log deletions, refusals
    StationSeals seals_{description_};
    RealServerClock realClock_;
    const ServerClock& clock_;
    // The engine's scratch directory, when the server compiles an engine of its own;
    // before the engine, and removed only after the worker's scans have ended.
    std::optional<ScratchDirectory> scratch_;
    std::shared_ptr<ScanEngine> engine_;  // before the worker, whose scans use it
    NlmWorker worker_;
    Bindery bindery_;
    host::UniqueFd ncpSocket_;
    host::UniqueFd nlmSocket_;  // none without an nlm line
    host::UniqueFd wakeRead_, wakeWrite_;  // a byte in the pipe wakes the loop
    std::atomic<bool> stopping_{false};
    std::atomic<bool> reload_{false};
    bool reloadUnderWay_ = false;  // on the loop: told reloading, not yet told done
    std::function<void(bool)> tellReload_;
    std::string descriptionFile_;
    std::uint16_t ncpPort_ = 0;
    std::uint16_t nlmPort_ = 0;
    RequestReassembly requests_{dropMessages_};
    std::vector<Outgoing> outgoing_;
    std::atomic<std::uint64_t> nlmPackets_{0};
    std::atomic<std::uint64_t> ticksBegun_{0};
    std::atomic<std::uint64_t> ticksEnded_{0};
    std::atomic<std::uint64_t> malformed_{0};
    std::atomic<std::uint64_t> foreign_{0};
    std::atomic<std::uint64_t> unsealed_{0};
    std::array<std::uint8_t, 7> loginTime_{};
};

}  // namespace qm::server
