/*
 * Serves two UDP sockets from one poll loop: bindery and connection lookups on the first, the
 * NLM's job requests on the second. Serve reads a datagram, OpenArrival unseals it, and AnswerNcp
 * replies at once, while HandleNlmPacket checks the sender, gathers the request's chunks, lets
 * ReplyPayload act on them and queues the reply in outgoing_, which may hold it back. Start has to
 * succeed before Run. Stop and Reload only set a flag and wake the loop, which does the work on
 * its own thread.
 */
#include "server/protocol/fileserver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <tuple>

#include "host/udpsocket.h"
#include "wire/ncplite.h"
#include "wire/nlmpayloads.h"

namespace qm::server {
namespace {

// The socket reported for each connection's station; it lies within the dynamic range that
// FromKnownStation accepts.
constexpr std::uint16_t kStationSocket = 0x4003;
// A console's IPX sockets are dynamic ones.
constexpr std::uint16_t kFirstDynamicSocket = 0x4000;
constexpr std::uint16_t kLastDynamicSocket = 0x7FFF;
// Datagrams taken from one socket before the loop turns to its other work, so a flood
// never keeps it from the clock, the expiries or Stop.
constexpr int kDatagramsPerPass = 256;

// port receives the port really bound, which ReadyLine and NlmAddress use in place of the
// configured one. On failure the descriptor is invalid and port is left alone.
host::UniqueFd BoundSocket(const Endpoint& e, std::uint16_t& port, std::string& error) {
    host::UdpSocket bound = host::OpenUdpSocket(e.ipv4, e.port);
    if (!bound.Ok()) {
        error = FormatIpv4(e.ipv4) + ":" + std::to_string(e.port) + ": " + std::strerror(bound.error);
        return {};
    }
    port = bound.port;
    return std::move(bound.fd);
}

std::string Counted(std::size_t n, const std::string& thing) {
    return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

// The entries that a running server keeps as they were at its start (its sockets, volumes,
// NLM, state and engine are made from them), where the new description differs.
std::vector<std::string> EntriesForTheNextStart(const ServerDescription& now, const ServerDescription& fresh) {
    // These four fields are compared together, so a change to any of them is reported once, as the
    // nlm entry.
    const auto nlmLine = [](const ServerDescription& d) {
        return std::tie(d.nlm, d.password, d.accessMonitoring, d.misbehaviour);
    };
    std::vector<std::string> changed;
    const auto note = [&](bool differs, const char* entry) {
        if (differs) changed.emplace_back(entry);
    };
    note(now.name != fresh.name, "server");
    note(now.listen != fresh.listen, "listen");
    note(now.network != fresh.network, "network");
    note(now.volumes != fresh.volumes, "volume");
    note(nlmLine(now) != nlmLine(fresh), "nlm");
    note(now.deadNlms != fresh.deadNlms, "dead-nlm");
    note(now.stateDirectory != fresh.stateDirectory, "state");
    note(now.scanners != fresh.scanners, "scanners");
    note(now.signatures != fresh.signatures, "signatures");
    note(now.limits != fresh.limits, "limits");
    note(now.scratchDirectory != fresh.scratchDirectory, "scratch");
    note(now.cleanCache != fresh.cleanCache, "clean-cache");
    return changed;
}

}  // namespace

FileServer::FileServer(ServerDescription description, Log log, std::shared_ptr<ScanEngine> engine)
    : FileServer(std::move(description), std::move(log), realClock_, std::move(engine)) {}

// With an engine passed in there is no scratch directory; without one, scratch_ has to be
// initialised before engine_, because OwnEngine reads its path. The engine is tested for scratch_
// before it is moved into engine_. An empty log is replaced by one that does nothing, so log_ can
// be called without a check.
FileServer::FileServer(ServerDescription description, Log log, const ServerClock& clock, std::shared_ptr<ScanEngine> engine)
    : description_(std::move(description)),
      log_(log ? std::move(log) : Log([](const std::string&) {})),
      clock_(clock),
      scratch_(engine ? std::nullopt : std::optional<ScratchDirectory>(std::in_place, description_.stateDirectory,
                                                                                   description_.scratchDirectory)),
      engine_(engine ? std::move(engine) : OwnEngine()),
      worker_(clock_, WorkerSettings(description_, log_, engine_)) {}

// Run shuts the worker down at its end; this covers a server destroyed without having got there,
// while the members its threads use still exist.
FileServer::~FileServer() { worker_.Shutdown(); }

NlmWorkerSettings FileServer::WorkerSettings(const ServerDescription& description, const Log& log,
                                             std::shared_ptr<const ScanEngine> engine) {
    NlmWorkerSettings settings;
    settings.engine = std::move(engine);
    // Keyed by the normal form of the name, so two entries that differ only in what is normalised
    // share one key and the later directory stays.
    for (const auto& volume : description.volumes) settings.volumes[NormalVolumeName(volume.name)] = volume.hostDirectory;
    settings.stateDirectory = description.stateDirectory;
    settings.accessMonitoring = description.accessMonitoring;
    settings.scanners = description.scanners;
    settings.cleanCache = description.cleanCache;
    settings.log = log;
    return settings;
}

// A steady clock, so setting the system time neither delays nor hurries queued replies. Due times
// in outgoing_ are made and compared with this one, not with clock_.
std::uint64_t FileServer::NowMs() const {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

bool FileServer::Start(std::string& error) {
    int wake[2] = {-1, -1};
    // Non-blocking at both ends: Wake must not hang on a full pipe, and the draining loop in Run
    // must end when the pipe is empty.
    if (pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    // Given to their owners at once, so the returns below leave nothing open by hand.
    wakeRead_.Reset(wake[0]);
    wakeWrite_.Reset(wake[1]);
    ncpSocket_ = BoundSocket(description_.listen, ncpPort_, error);
    if (!ncpSocket_.Valid()) return false;
    // Without an nlm entry nlmSocket_ stays invalid, and Run polls the other two descriptors
    // alone.
    if (description_.nlm) {
        nlmSocket_ = BoundSocket(description_.nlm->endpoint, nlmPort_, error);
        if (!nlmSocket_.Valid()) return false;
    }
    // Comes after the sockets, because the bindery it builds holds the NLM's bound port.
    return Prepare(error);
}

std::shared_ptr<ScanEngine> FileServer::OwnEngine() {
    ScanEngineSettings settings = EngineSettingsOf(description_);
    settings.scratchDirectory = scratch_->Path();
    return std::make_shared<ScanEngine>(std::move(settings), [this](const std::string& line) { log_(line); });
}

// The order matters: the engine was given the scratch path, so the directory is prepared before
// the databases load, and the worker loads after the engine. An engine that already has databases,
// such as a shared one, is not loaded again.
bool FileServer::Prepare(std::string& error) {
    if (scratch_ && !scratch_->Prepare(error)) return false;
    if (!engine_->Current() && !engine_->Load(error)) return false;
    if (!worker_.Load(error)) return false;
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    // tm_year counts from 1900 and tm_mon from 0: March 2025 is 125 and 2, stored as 25 and 3.
    // Taken once here, this time is reported as the login time of every connection.
    loginTime_ = {static_cast<std::uint8_t>(local.tm_year % 100), static_cast<std::uint8_t>(local.tm_mon + 1),
                  static_cast<std::uint8_t>(local.tm_mday), static_cast<std::uint8_t>(local.tm_hour),
                  static_cast<std::uint8_t>(local.tm_min), static_cast<std::uint8_t>(local.tm_sec),
                  static_cast<std::uint8_t>(local.tm_wday)};
    bindery_.Build(description_, NlmAddress());
    return true;
}

IpxAddress FileServer::NlmAddress() const {
    if (!description_.nlm) return {};
    return IpxAddress::Make(description_.network, description_.nlm->endpoint.ipv4, nlmPort_, description_.nlm->socket);
}

std::string FileServer::ReadyLine() const {
    std::string line = "ready " + description_.name + " ncp=" + FormatIpv4(description_.listen.ipv4) + ":" + std::to_string(ncpPort_);
    if (description_.nlm) line += " nlm=" + FormatIpv4(description_.nlm->endpoint.ipv4) + ":" + std::to_string(nlmPort_);
    return line;
}

void FileServer::Stop() {
    // Set before Wake, so the loop finds the flag when the byte rouses it; Reload keeps the same
    // order.
    stopping_ = true;  // lock-free, so a signal handler may do this
    Wake();
}

void FileServer::Reload() {
    reload_ = true;
    Wake();
}

// On the loop's thread, which alone reads the connection table and the bindery.
void FileServer::ReloadDescription() {
    // A server without a description file reloads only its engine's databases.
    if (descriptionFile_.empty()) return;
    std::string error;
    std::vector<std::string> warnings;
    // Read into a description of its own, so a file with an error leaves the running one whole.
    const auto fresh = LoadServerDescription(descriptionFile_, error, warnings);
    if (!fresh) {
        log_("description not reloaded, everything stays as it was: " + error);
        return;
    }
    for (const auto& warning : warnings) log_("warning: " + warning);
    // description_ keeps its old values for these entries, so the same notice comes at each reload
    // until the restart.
    for (const auto& entry : EntriesForTheNextStart(description_, *fresh))
        log_("description: the " + entry + " entry changed; it takes effect at the next start");
    // Only these three are taken over while running; the bindery is rebuilt from them below.
    description_.connections = fresh->connections;
    description_.users = fresh->users;
    description_.groups = fresh->groups;
    bindery_.Build(description_, NlmAddress());
    // A station that left the table has no request in progress any more.
    requests_.KeepStations([this](std::uint32_t station) { return InConnectionTable(station); });
    log_("description reloaded: " + Counted(description_.connections.size(), "connection") + ", " +
         Counted(description_.users.size(), "user") + ", " + Counted(description_.groups.size(), "group"));
}

void FileServer::Wake() {
    const char byte = 1;
    // The result does not matter: when the pipe is full, the bytes already in it wake the loop.
    if (wakeWrite_.Valid()) [[maybe_unused]] auto n = write(wakeWrite_.Get(), &byte, 1);
}

void FileServer::Run() {
    // Leaves out the 6 characters of "ready ".
    log_("serving " + ReadyLine().substr(6));
    while (!stopping_) {
        // exchange clears the flag before the work starts, so a Reload that comes meanwhile is
        // kept for the next pass.
        if (reload_.exchange(false)) {
            // Told once per stretch of reloading: a second request while the engine is still busy
            // starts another reload but sends no second true, and the single false follows below
            // when the engine is done.
            if (tellReload_ && !reloadUnderWay_) tellReload_(true);
            reloadUnderWay_ = true;
            engine_->RequestReload();
            ReloadDescription();
        }
        if (reloadUnderWay_ && !engine_->Reloading()) {
            reloadUnderWay_ = false;
            if (tellReload_) tellReload_(false);
        }
        engine_->PollDatabases();
        // ticksBegun_ and ticksEnded_ differ only while the periodic work between them runs.
        ++ticksBegun_;
        worker_.Tick();
        requests_.Expire(clock_.MonotonicMs());
        dropMessages_.Flush(clock_.MonotonicMs());
        requestMessages_.Flush(clock_.MonotonicMs());
        ++ticksEnded_;
        FlushDue();
        // Awake at each new second of the local time, when a scheduled moment may come.
        int timeout = clock_.MsUntilNextSecond();
        // The end of a compile is seen soon, not only at the next second.
        if (reloadUnderWay_) timeout = std::min(timeout, 20);
        const std::uint64_t now = NowMs();
        // The earliest queued reply shortens the sleep: due at 1250 with now at 1200 allows 50 ms
        // at most, and one already due makes it 0. The comparison comes first because the unsigned
        // difference would wrap.
        for (const auto& o : outgoing_) timeout = std::min<int>(timeout, o.dueMs > now ? static_cast<int>(o.dueMs - now) : 0);
        // A negative descriptor (no NLM socket) is left out by poll.
        pollfd fds[3] = {{wakeRead_.Get(), POLLIN, 0}, {ncpSocket_.Get(), POLLIN, 0}, {nlmSocket_.Get(), POLLIN, 0}};
        // A signal is no reason to end: revents are still zero then, so nothing is served and the
        // loop comes round again. Any other error leaves through the shutdown below.
        if (poll(fds, 3, timeout) < 0 && errno != EINTR) break;
        if (fds[0].revents) {
            // Emptied completely, so several wakes cost one pass and no old byte rouses the next
            // poll.
            char drain[64];
            while (read(wakeRead_.Get(), drain, sizeof drain) > 0) {
            }
        }
        // Checked again after the sleep, so a stop does not wait for waiting datagrams to be
        // served.
        if (stopping_) break;
        if (fds[1].revents) Serve(ncpSocket_.Get(), 1024, &FileServer::ReceiveNcpDatagram);
        if (fds[2].revents) Serve(nlmSocket_.Get(), 2048, &FileServer::ReceiveNlmDatagram);
    }
    // Scans are ended before "stopped" is logged, also when poll failed.
    worker_.Shutdown();
    log_("stopped");
}

// Compares the address alone; the port is checked separately in FromKnownStation.
bool FileServer::InConnectionTable(std::uint32_t ipv4) const {
    return std::any_of(description_.connections.begin(), description_.connections.end(),
                       [&](const auto& c) { return c.station.ipv4 == ipv4; });
}

void FileServer::Serve(int fd, std::size_t largest, Receiver receive) {
    std::array<std::uint8_t, 2048> datagram;
    largest = std::min(largest, datagram.size());
    for (int i = 0; i < kDatagramsPerPass; ++i) {
        sockaddr_in from{};
        // Reset for each datagram, because recvfrom writes the real length back into it.
        socklen_t length = sizeof from;
        ssize_t n = recvfrom(fd, datagram.data(), largest, 0, reinterpret_cast<sockaddr*>(&from), &length);
        // An error ends this pass, and what is still waiting is seen by the next poll. An empty
        // datagram gives 0 and is passed on like the others.
        if (n < 0) return;
        (this->*receive)(std::span<const std::uint8_t>(datagram.data(), static_cast<std::size_t>(n)),
                         ntohl(from.sin_addr.s_addr), ntohs(from.sin_port));
    }
}

void FileServer::ReceiveNcpDatagram(std::span<const std::uint8_t> datagram, std::uint32_t fromIpv4, std::uint16_t fromPort) {
    std::vector<std::uint8_t> plain;
    ReplySeal seal;
    if (!OpenArrival(datagram, fromIpv4, fromPort, plain, seal)) return;
    bool parsed = false;
    const auto reply = AnswerNcp(plain.data(), plain.size(), parsed);
    // Bytes that don't parse get no reply at all, unlike a well-formed request for something
    // unknown, which is answered with kFailure.
    if (!parsed) {
        ++malformed_;
        return;
    }
    SendSealed(ncpSocket_.Get(), fromIpv4, fromPort, reply, seal);
}

void FileServer::ReceiveNlmDatagram(std::span<const std::uint8_t> datagram, std::uint32_t fromIpv4, std::uint16_t fromPort) {
    std::vector<std::uint8_t> plain;
    ReplySeal seal;
    if (OpenArrival(datagram, fromIpv4, fromPort, plain, seal)) HandleNlmPacket(plain.data(), plain.size(), fromIpv4, fromPort, seal);
}

bool FileServer::OpenArrival(std::span<const std::uint8_t> datagram, std::uint32_t fromIpv4, std::uint16_t fromPort,
                             std::vector<std::uint8_t>& plain, ReplySeal& seal) {
    std::string why;
    // Fills plain and the seal that the reply must be sent under, so each request carries its own
    // seal to SendSealed, even through the queue.
    if (seals_.Open(datagram, fromIpv4, plain, seal, why)) return true;
    ++unsealed_;
    dropMessages_.Write(clock_.MonotonicMs(), [&] {
        return "dropped a datagram from " + FormatIpv4(fromIpv4) + ":" + std::to_string(fromPort) + ": " + why;
    });
    return false;
}

void FileServer::SendSealed(int fd, std::uint32_t ipv4, std::uint16_t port, std::span<const std::uint8_t> plain,
                            const ReplySeal& seal) {
    if (fd < 0) return;
    const std::vector<std::uint8_t> bytes = seals_.Outgoing(plain, seal);
    // No bytes from Outgoing means there is nothing to send under this seal.
    if (bytes.empty()) return;
    const sockaddr_in to = host::UdpEndpoint(ipv4, port);
    sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

std::vector<std::uint8_t> FileServer::AnswerNcp(const std::uint8_t* bytes, std::size_t size, bool& parsed) {
    auto request = ncp::RequestDatagram::Parse(std::span<const std::uint8_t>(bytes, size));
    parsed = request.has_value();
    if (!parsed) return {};
    ncp::ReplyDatagram reply;
    // Echoed so that the client can match the reply to its request.
    reply.sequence = request->Sequence();
    // The default for an unknown function, subfunction or connection: those paths leave the switch
    // without touching it, so a new case has to set its own completion.
    reply.completion = ncp::kFailure;
    const std::uint8_t* b = request->Buffer();
    if (request->Function() != ncp::kFunction) return reply.Encode();

    switch (b[2]) {
    case ncp::kScanBinderyObject:
        bindery_.AnswerScan(b, reply);
        break;
    case ncp::kReadPropertyValue:
        bindery_.AnswerReadProperty(b, reply);
        break;
    case ncp::kGetConnectionInformation: {
        const auto* c = description_.FindConnection(b[ncp::ConnectionRequest::kConnection]);
        if (!c) break;
        reply.completion = ncp::kSuccess;
        reply.data.assign(ncp::ConnectionInformationReply::kDataSize, 0);
        // A connection with no user leaves the first 54 bytes zero. With one, WriteUser fills in
        // the id (4 bytes), the type (2) and the name field (48), which is why the login time
        // starts at 54.
        if (!c->user.empty()) bindery_.WriteUser(c->user, reply.data.data());
        std::copy(loginTime_.begin(), loginTime_.end(), reply.data.begin() + 54);
        break;
    }
    case ncp::kGetInternetAddress: {
        const auto* c = description_.FindConnection(b[ncp::ConnectionRequest::kConnection]);
        if (!c) break;
        reply.completion = ncp::kSuccess;
        auto address = IpxAddress::Make(description_.network, c->station.ipv4, c->station.port, kStationSocket);
        reply.data.assign(address.bytes.begin(), address.bytes.end());
        break;
    }
    default:
        break;
    }
    return reply.Encode();
}

void FileServer::HandleNlmPacket(const std::uint8_t* packet, std::size_t size, std::uint32_t fromIpv4, std::uint16_t fromPort,
                                 const ReplySeal& seal) {
    // The size is tested first, since the destination socket is read from the header right after
    // it.
    if (!description_.nlm || size < IpxPacket::kHeaderSize ||
        ReadBigEndian16(packet + IpxPacket::kDestination + IpxAddress::kSocket) != description_.nlm->socket) {
        ++malformed_;
        return;
    }
    const IpxAddress source = IpxAddress::FromBytes(packet + IpxPacket::kSource);
    if (!FromKnownStation(source, fromIpv4, fromPort)) return;
    // Tested only after the sender, so a packet from an unknown station is counted as foreign,
    // whatever its signature.
    if (size < IpxPacket::kPadding || packet[IpxPacket::kSignature] != IpxPacket::kSignature0 ||
        packet[IpxPacket::kSignature + 1] != IpxPacket::kSignature1) {
        ++malformed_;
        return;
    }
    const Misbehaviour& m = description_.misbehaviour;
    // Counts the packets that passed all checks. With dropEvery at 3, the 3rd, 6th and 9th vanish
    // here, before reassembly, as if the network had lost them.
    ++nlmPackets_;
    if (m.silent || (m.dropEvery != 0 && nlmPackets_ % m.dropEvery == 0)) return;

    const std::uint8_t code = packet[IpxPacket::kCode];
    // Progress is kept per source and code, so a request of several packets goes on from where
    // that station's last one stopped.
    RequestReassembly::Request& progress = requests_.For(source, code, clock_.MonotonicMs());
    const std::uint8_t* payload = packet + IpxPacket::kPayload;
    progress.data.insert(progress.data.end(), payload, payload + IpxPacket::kPayloadSize);
    // The index of this chunk, counted from 0, while received becomes the number so far.
    const std::size_t chunk = progress.received++;

    IpxPacket reply;
    const bool answer = ReplyPayload(progress, chunk, payload, reply.bytes.data() + IpxPacket::kPayload);
    // Finished even when no reply goes out, so a refused request does not hold up the station's
    // next one. progress belongs to requests_ and is not used after this.
    if (progress.received >= progress.expected) requests_.Finish(source);
    if (!answer) return;

    reply.FillHeaderForSending(IpxPacket::kSize);
    reply.SetDestination(source);
    reply.SetSource(NlmAddress());
    // The reply carries the request's own signature and code, by which the station knows it.
    reply.bytes[IpxPacket::kSignature] = packet[IpxPacket::kSignature];
    reply.bytes[IpxPacket::kSignature + 1] = packet[IpxPacket::kSignature + 1];
    reply.SetCode(code);
    // A copy that differs only in its signature, queued before the true reply with the same delay.
    if (m.stray) {
        IpxPacket stray = reply;
        stray.bytes[IpxPacket::kSignature] = 'Z';
        stray.bytes[IpxPacket::kSignature + 1] = 'Z';
        Queue(fromIpv4, fromPort, std::vector<std::uint8_t>(stray.bytes.begin(), stray.bytes.end()), m.lateMs, seal);
    }
    if (m.garble) {
        // Starts at the signature and leaves the IPX header whole, so the packet still reaches the
        // station but no longer carries its signature.
        for (std::size_t i = IpxPacket::kSignature; i < IpxPacket::kSize; ++i) reply.bytes[i] ^= 0x5A;
    }
    Queue(fromIpv4, fromPort, std::vector<std::uint8_t>(reply.bytes.begin(), reply.bytes.end()), m.lateMs, seal);
}

bool FileServer::FromKnownStation(const IpxAddress& source, std::uint32_t fromIpv4, std::uint16_t fromPort) {
    const bool known = InConnectionTable(fromIpv4);
    // Replies go to the IPX source: its node must be the sender itself, or anyone could aim
    // them elsewhere, and its socket one that a station opens.
    const bool own = source.NodeIpv4() == fromIpv4 && source.NodePort() == fromPort &&
                     source.Socket() >= kFirstDynamicSocket && source.Socket() <= kLastDynamicSocket;
    if (known && own) return true;
    ++foreign_;
    // The two reasons get different words: a known address whose IPX source is not its own, or an
    // address outside the table.
    dropMessages_.Write(clock_.MonotonicMs(), [&] {
        return "dropped a packet from " + FormatIpv4(fromIpv4) + ":" + std::to_string(fromPort) +
               (known ? " whose IPX source is " + source.Describe() : ", a station not in the connection table");
    });
    return false;
}

bool FileServer::ReplyPayload(RequestReassembly::Request& progress, std::size_t chunk, const std::uint8_t* payload, std::uint8_t* out) {
    std::string error;
    // The return value says whether a reply is sent. Where a case returns true without writing to
    // out, the reply's arrival is itself the acknowledgement.
    switch (progress.code) {
    case nlm::kConnect: {
        // The text is built once, at the first chunk, and kept in progress, so all chunks come
        // from the same list even if a job changes between them.
        if (chunk == 0) {
            requestMessages_.Write(clock_.MonotonicMs(), [&] {
                return "connect from " + FormatIpv4(progress.source.NodeIpv4()) + ":" +
                       std::to_string(progress.source.NodePort());
            });
            auto text = nlm::BuildConnectReply(worker_.ActiveDescriptions(), description_.password, description_.accessMonitoring);
            progress.reply.assign(text.begin(), text.end());
        }
        // Chunk 2 starts at twice kChunkSize, so the kept reply must reach to the end of the chunk
        // asked for.
        std::copy_n(progress.reply.begin() + static_cast<std::ptrdiff_t>(chunk * nlm::kChunkSize), nlm::kChunkSize, out);
        return true;
    }
    case nlm::kSubmit: {
        // Earlier chunks are acknowledged as they come; only the last one decides about the job,
        // when the whole record is there.
        if (chunk + 1 < progress.expected) return true;
        JobRecord record;
        std::copy_n(progress.data.begin(), JobRecord::kSize, record.bytes.begin());
        // Computed over the record put together from its chunks, so a damaged or mixed-up one is
        // refused before it reaches the worker.
        if (record.ComputeChecksum() != record.Checksum()) {
            requestMessages_.Write(clock_.MonotonicMs(), [&] {
                return "refused job \"" + record.Description().Str() + "\": wrong checksum";
            });
            return false;
        }
        // The console counts a reply as acceptance, so a job that is not taken gets none.
        if (!worker_.Submit(record, error)) {
            requestMessages_.Write(clock_.MonotonicMs(), [&] {
                return "refused job \"" + record.Description().Str() + "\": " + error;
            });
            return false;
        }
        requestMessages_.Write(clock_.MonotonicMs(), [&] { return "job \"" + record.Description().Str() + "\" submitted"; });
        return true;
    }
    case nlm::kDeactivate: {
        const std::string description = PText<24>::FromBytes(payload).Str();
        switch (worker_.Deactivate(description, error)) {
        case NlmWorker::Deactivation::kNotStored:
            requestMessages_.Write(clock_.MonotonicMs(), [&] {
                return "refused to deactivate job \"" + description + "\": " + error;
            });
            return false;
        case NlmWorker::Deactivation::kDeactivated:
            requestMessages_.Write(clock_.MonotonicMs(), [&] { return "job \"" + description + "\" deactivated"; });
            return true;
        // Answered like a success, without a log line, because the job is already in the state the
        // console asked for.
        case NlmWorker::Deactivation::kNotActive:
            break;
        }
        return true;
    }
    case nlm::kDeleteLog: {
        JobRecord record;
        // One packet is the whole request, so only the first kPayloadSize bytes of the record are
        // filled in.
        std::copy_n(payload, IpxPacket::kPayloadSize, record.bytes.begin());
        return DeleteLog(record);
    }
    case nlm::kResult: {
        const std::string description = PText<24>::FromBytes(payload + nlm::ResultRequest::kDescription).Str();
        const ResultReplyBytes reply = worker_.Result(description, payload);
        std::copy(reply.begin(), reply.end(), out);
        return true;
    }
    default:
        return true;
    }
}

// True when the console may count the log as gone: deleted, or not there at all. A refused
// or failed deletion gets no reply, so the console says so and keeps offering Del.
bool FileServer::DeleteLog(const JobRecord& record) {
    std::string error;
    const std::string where = LogLocationOf(record).DosText();
    const LogDeletion done = worker_.DeleteLog(record, error);
    // The text depends on done, which is settled before; the lambda runs only if this second still
    // has room for the line.
    requestMessages_.Write(clock_.MonotonicMs(), [&] {
        switch (done) {
        case LogDeletion::kDeleted:
            return "deleted log " + where;
        case LogDeletion::kNotThere:
            return "delete log: " + where + " does not exist (" + error + ")";
        case LogDeletion::kRefused:
            break;
        }
        return "delete log: " + where + " refused: " + error;
    });
    // kNotThere counts as success, so a deletion repeated after a lost reply is answered again.
    return done != LogDeletion::kRefused;
}

void FileServer::Queue(std::uint32_t ipv4, std::uint16_t port, std::vector<std::uint8_t> bytes, std::uint32_t delayMs,
                       const ReplySeal& seal) {
    // With no delay the reply is due at once and leaves in the FlushDue below; otherwise it waits
    // here with its seal, and Run shortens its sleep to suit.
    outgoing_.push_back({NowMs() + delayMs, ipv4, port, std::move(bytes), seal});
    FlushDue();
}

void FileServer::FlushDue() {
    // Read once, so all entries are judged by the same moment. At 250, entries due at 100, 300 and
    // 200 are split into 100 and 200, sent in that order, and 300, which stays.
    const std::uint64_t now = NowMs();
    // In order of queueing, so a stray packet always goes before its reply.
    auto due = std::stable_partition(outgoing_.begin(), outgoing_.end(), [&](const Outgoing& o) { return o.dueMs <= now; });
    // Sealed only now, so a late reply carries the clock of its sending.
    for (auto o = outgoing_.begin(); o != due; ++o) SendSealed(nlmSocket_.Get(), o->ipv4, o->port, o->bytes, o->seal);
    outgoing_.erase(outgoing_.begin(), due);
}

}  // namespace qm::server
