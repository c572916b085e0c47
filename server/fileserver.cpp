/*
 * Answers two kinds of UDP datagrams from one loop: NCP requests about the bindery and the
 * connection table, and IPX packets meant for the NLM. Start binds the sockets and then prepares
 * scratch directory, engine, worker and bindery; Run loops over reload, worker tick, expiry,
 * delayed replies and poll until Stop. An arrival passes OpenArrival first; an NCP request is then
 * answered at once, while NLM chunks gather in one Progress a sender and their replies go through
 * a queue. Stop and Reload only set a flag and wake the loop, which does the work.
 */
#include "server/fileserver.h"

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
#include "wire/uppercase.h"

namespace qm::server {
namespace {

constexpr std::uint16_t kStationSocket = 0x4003;
// RequestFor and ExpireRequests share this bound, and both act only past it: after 5000 ms of
// silence a chunk still continues its request, after 5001 it does not.
constexpr std::int64_t kChunkTimeoutMs = 5000;
// A console's IPX sockets are dynamic ones.
constexpr std::uint16_t kFirstDynamicSocket = 0x4000;
constexpr std::uint16_t kLastDynamicSocket = 0x7FFF;
// Datagrams taken from one socket before the loop turns to its other work, so a flood
// never keeps it from the clock, the expiries or Stop.
constexpr int kDatagramsPerPass = 256;
constexpr std::uint32_t kFirstObjectId = 0x00010001;

// '*' matches any run, '?' one character or none. Row by row over the name, so a pattern
// of many '?' costs its length times the name's, not one try per way of matching.
bool WildcardMatch(const std::string& pattern, const std::string& name) {
    // can[j]: the first j pattern characters match the name read so far.
    std::vector<char> can(pattern.size() + 1, 0), next(pattern.size() + 1, 0);
    can[0] = 1;
    for (std::size_t j = 0; j < pattern.size() && (pattern[j] == '*' || pattern[j] == '?'); ++j) can[j + 1] = 1;
    // For pattern A?B and name AB the row starts as 1,0,0,0. Reading A gives 0,1,1,0, because '?'
    // may take no character and so passes on the match of the prefix before it. Reading B gives
    // 0,0,1,1, and the last entry being set means a match.
    for (char c : name) {
        std::fill(next.begin(), next.end(), 0);
        for (std::size_t j = 0; j < pattern.size(); ++j) {
            const char p = pattern[j];
            // A '*' goes on taking characters (can[j + 1]), takes its first one (can[j]) or takes
            // none (next[j]). next[j] belongs to the row being filled, so j must run upwards.
            if (p == '*') next[j + 1] = next[j + 1] || can[j + 1] || can[j] || next[j];
            else if (p == '?') next[j + 1] = next[j + 1] || can[j] || next[j];
            else next[j + 1] = can[j] && p == c;
        }
        can.swap(next);
    }
    return can[pattern.size()] != 0;
}

host::UniqueFd BoundSocket(const Endpoint& e, std::uint16_t& port, std::string& error) {
    host::UdpSocket bound = host::OpenUdpSocket(e.ipv4, e.port);
    if (!bound.Ok()) {
        error = FormatIpv4(e.ipv4) + ":" + std::to_string(e.port) + ": " + std::strerror(bound.error);
        return {};
    }
    port = bound.port;
    return std::move(bound.fd);
}

// The NLM object's name: 22 characters ending in "QM".
std::string NlmObjectName(const std::string& prefix, const std::string& server) {
    // The underscores are there to be cut: prefix QUILLMAR_ and server FS1 give 12 characters,
    // then 8 underscores and QM. With that prefix a server name longer than 11 characters loses
    // its end.
    std::string name = (prefix + server + "____________________").substr(0, 20);
    return name + "QM";
}

std::string Counted(std::size_t n, const std::string& thing) {
    return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

// The entries that a running server keeps as they were at its start (its sockets, volumes,
// NLM, state and engine are made from them), where the new description differs.
std::vector<std::string> EntriesForTheNextStart(const ServerDescription& now, const ServerDescription& fresh) {
    // These four fields are compared as one, so a change in several of them is still reported
    // once, as the nlm entry. The tuple refers into the description and must not outlive it.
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

// The order of initialisation matters: scratch_ tests engine before it is moved from, OwnEngine
// reads description_ and scratch_, and the worker's settings need the finished engine_. Without an
// engine passed in, the server makes its own with a scratch directory for it; with one, scratch_
// stays empty. An empty log is replaced by one that does nothing, so log_ can be called without a
// test.
FileServer::FileServer(ServerDescription description, Log log, const ServerClock& clock, std::shared_ptr<ScanEngine> engine)
    : description_(std::move(description)),
      log_(log ? std::move(log) : Log([](const std::string&) {})),
      clock_(clock),
      scratch_(engine ? std::nullopt : std::optional<ScratchDirectory>(std::in_place, description_.stateDirectory,
                                                                                   description_.scratchDirectory)),
      engine_(engine ? std::move(engine) : OwnEngine()),
      worker_(clock_, WorkerSettings(description_, log_, engine_)) {}

// Run also shuts the worker down when it ends, so Shutdown has to bear a second call.
FileServer::~FileServer() { worker_.Shutdown(); }

NlmWorkerSettings FileServer::WorkerSettings(const ServerDescription& description, const Log& log,
                                             std::shared_ptr<const ScanEngine> engine) {
    NlmWorkerSettings settings;
    settings.engine = std::move(engine);
    for (const auto& volume : description.volumes) settings.volumes[NormalVolumeName(volume.name)] = volume.hostDirectory;
    settings.stateDirectory = description.stateDirectory;
    settings.accessMonitoring = description.accessMonitoring;
    settings.scanners = description.scanners;
    settings.cleanCache = description.cleanCache;
    settings.log = log;
    return settings;
}

// Steady time for the outgoing queue, so a change of the wall clock neither holds back nor hurries
// a delayed reply. It does not go through clock_, so a clock passed to the constructor has no
// effect on these delays.
std::uint64_t FileServer::NowMs() const {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// The NLM socket must be bound before Prepare runs, because BuildBindery writes the bound NLM port
// into the NET_ADDRESS property.
bool FileServer::Start(std::string& error) {
    int wake[2] = {-1, -1};
    // Both ends are non-blocking: Run reads until the pipe is empty, and Wake must not block when
    // it is full.
    if (pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    wakeRead_.Reset(wake[0]);
    wakeWrite_.Reset(wake[1]);
    ncpSocket_ = BoundSocket(description_.listen, ncpPort_, error);
    if (!ncpSocket_.Valid()) return false;
    if (description_.nlm) {
        nlmSocket_ = BoundSocket(description_.nlm->endpoint, nlmPort_, error);
        if (!nlmSocket_.Valid()) return false;
    }
    return Prepare(error);
}

// Needs scratch_ to hold a directory, which the constructor sees to by calling this only when no
// engine was passed in. The engine's log function keeps this object's pointer, so it must not be
// called once the server is gone.
std::shared_ptr<ScanEngine> FileServer::OwnEngine() {
    ScanEngineSettings settings = EngineSettingsOf(description_);
    settings.scratchDirectory = scratch_->Path();
    return std::make_shared<ScanEngine>(std::move(settings), [this](const std::string& line) { log_(line); });
}

bool FileServer::Prepare(std::string& error) {
    if (scratch_ && !scratch_->Prepare(error)) return false;
    if (!engine_->Current() && !engine_->Load(error)) return false;
    if (!worker_.Load(error)) return false;
    // Taken once, so every connection reports the time the server was prepared as its login time.
    // The year keeps two digits and the month counts from 1: tm_year 124 and tm_mon 2 become 24
    // and 3. The weekday is 0 for Sunday.
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    loginTime_ = {static_cast<std::uint8_t>(local.tm_year % 100), static_cast<std::uint8_t>(local.tm_mon + 1),
                  static_cast<std::uint8_t>(local.tm_mday), static_cast<std::uint8_t>(local.tm_hour),
                  static_cast<std::uint8_t>(local.tm_min), static_cast<std::uint8_t>(local.tm_sec),
                  static_cast<std::uint8_t>(local.tm_wday)};
    BuildBindery();
    return true;
}

// Carries the port the NLM socket was really bound to, not the described one, so it is right only
// after Start has bound it. Without an nlm entry the result is a default address.
IpxAddress FileServer::NlmAddress() const {
    if (!description_.nlm) return {};
    return IpxAddress::Make(description_.network, description_.nlm->endpoint.ipv4, nlmPort_, description_.nlm->socket);
}

// Run logs this line without its first 6 characters, "ready" and a blank, so a change of that
// prefix has to be made there too.
std::string FileServer::ReadyLine() const {
    std::string line = "ready " + description_.name + " ncp=" + FormatIpv4(description_.listen.ipv4) + ":" + std::to_string(ncpPort_);
    if (description_.nlm) line += " nlm=" + FormatIpv4(description_.nlm->endpoint.ipv4) + ":" + std::to_string(nlmPort_);
    return line;
}

// Rebuilds the whole table with ids counted up from kFirstObjectId: two users and a group get
// 0x00010001, 0x00010002 and 0x00010003. The scan in AnswerNcp relies on this ascending order. A
// reload numbers everything afresh, so a user added to the list shifts the ids of the objects
// behind it.
void FileServer::BuildBindery() {
    bindery_.clear();
    std::uint32_t id = kFirstObjectId;
    for (const auto& user : description_.users) bindery_.push_back({id++, ncp::kTypeUser, user, {}});
    for (const auto& group : description_.groups) bindery_.push_back({id++, ncp::kTypeGroup, group, {}});
    const auto addNlm = [&](const std::string& name, const IpxAddress& address) {
        std::vector<std::uint8_t> value(ncp::ReadPropertyReply::kValueSize, 0);
        std::copy(address.bytes.begin(), address.bytes.end(), value.begin());
        bindery_.push_back({id++, ncp::kTypeNlm, name, {{"NET_ADDRESS", value}}});
    };
    // Dead NLM objects come first, so a console meets them before the live one.
    for (std::size_t i = 0; i < description_.deadNlms.size(); ++i) {
        const auto& dead = description_.deadNlms[i];
        addNlm(NlmObjectName("DEAD" + std::to_string(i + 1) + "_", description_.name),
               IpxAddress::Make(description_.network, dead.endpoint.ipv4, dead.endpoint.port, dead.socket));
    }
    if (description_.nlm) addNlm(NlmObjectName("QUILLMAR_", description_.name), NlmAddress());
}

void FileServer::Stop() {
    stopping_ = true;  // lock-free, so a signal handler may do this
    Wake();
}

void FileServer::Reload() {
    reload_ = true;
    Wake();
}

// On the loop's thread, which alone reads the connection table and the bindery.
void FileServer::ReloadDescription() {
    if (descriptionFile_.empty()) return;
    std::string error;
    std::vector<std::string> warnings;
    const auto fresh = LoadServerDescription(descriptionFile_, error, warnings);
    if (!fresh) {
        log_("description not reloaded, everything stays as it was: " + error);
        return;
    }
    for (const auto& warning : warnings) log_("warning: " + warning);
    // description_ keeps its values from the start for these entries, so each later reload reports
    // the same difference again, until a restart or until the file returns to the old value.
    for (const auto& entry : EntriesForTheNextStart(description_, *fresh))
        log_("description: the " + entry + " entry changed; it takes effect at the next start");
    description_.connections = fresh->connections;
    description_.users = fresh->users;
    description_.groups = fresh->groups;
    BuildBindery();
    // A station that left the table has no request in progress any more.
    for (auto it = progress_.begin(); it != progress_.end();) {
        // The successor is taken first, because DropRequest erases the entry and so makes this
        // iterator unusable.
        auto next = std::next(it);
        const std::uint32_t station = it->first.first;
        if (std::none_of(description_.connections.begin(), description_.connections.end(),
                         [&](const auto& c) { return c.station.ipv4 == station; }))
            DropRequest(it);
        it = next;
    }
    log_("description reloaded: " + Counted(description_.connections.size(), "connection") + ", " +
         Counted(description_.users.size(), "user") + ", " + Counted(description_.groups.size(), "group"));
}

void FileServer::Wake() {
    const char byte = 1;
    // Before Start there is no pipe, but the flag the caller set stays and Run sees it before its
    // first poll. A write that fails on a full pipe costs nothing: the bytes already in it wake
    // the loop.
    if (wakeWrite_.Valid()) [[maybe_unused]] auto n = write(wakeWrite_.Get(), &byte, 1);
}

void FileServer::Run() {
    log_("serving " + ReadyLine().substr(6));
    while (!stopping_) {
        // exchange clears the flag before the work starts, so a Reload that arrives meanwhile
        // brings another pass and is not lost. tellReload_(true) is called once for a stretch of
        // overlapping reloads, and tellReload_(false) only when the engine no longer reports one
        // going on.
        if (reload_.exchange(false)) {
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
        // ticksBegun_ and ticksEnded_ differ only while the timed work between them runs, so a gap
        // that lasts shows a pass that hangs.
        ++ticksBegun_;
        worker_.Tick();
        ExpireRequests(clock_.MonotonicMs());
        dropMessages_.Flush(clock_.MonotonicMs());
        requestMessages_.Flush(clock_.MonotonicMs());
        ++ticksEnded_;
        FlushDue();
        // Awake at each new second of the local time, when a scheduled moment may come.
        int timeout = clock_.MsUntilNextSecond();
        // The end of a compile is seen soon, not only at the next second.
        if (reloadUnderWay_) timeout = std::min(timeout, 20);
        const std::uint64_t now = NowMs();
        // With 700 ms left to the next second and a reply due in 40 ms, poll waits 40 ms; a reply
        // already due makes it 0.
        for (const auto& o : outgoing_) timeout = std::min<int>(timeout, o.dueMs > now ? static_cast<int>(o.dueMs - now) : 0);
        // A negative descriptor (no NLM socket) is left out by poll.
        pollfd fds[3] = {{wakeRead_.Get(), POLLIN, 0}, {ncpSocket_.Get(), POLLIN, 0}, {nlmSocket_.Get(), POLLIN, 0}};
        // A signal ends the wait but not the loop; revents are still zero from their
        // initialisation, so nothing is read in that pass. Any other error of poll ends the
        // serving.
        if (poll(fds, 3, timeout) < 0 && errno != EINTR) break;
        if (fds[0].revents) {
            char drain[64];
            while (read(wakeRead_.Get(), drain, sizeof drain) > 0) {
            }
        }
        // Tested again, so datagrams that came in together with Stop are left unanswered.
        if (stopping_) break;
        if (fds[1].revents) ServeNcp();
        if (fds[2].revents) ServeNlm();
    }
    worker_.Shutdown();
    log_("stopped");
}

// The first entry of that number wins. The pointer leads into description_.connections, so it is
// good only until ReloadDescription replaces the table.
const ServerDescription::Connection* FileServer::Connection(std::uint8_t number) const {
    for (const auto& c : description_.connections)
        if (c.number == number) return &c;
    return nullptr;
}

// The loop ends at the first negative result, so the socket has to be non-blocking. After
// kDatagramsPerPass datagrams the rest wait in the socket, where the next poll finds them at once.
void FileServer::ServeNcp() {
    std::array<std::uint8_t, 1024> datagram;
    for (int i = 0; i < kDatagramsPerPass; ++i) {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        ssize_t n = recvfrom(ncpSocket_.Get(), datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (n < 0) return;
        ReceiveNcpDatagram(std::span<const std::uint8_t>(datagram.data(), static_cast<std::size_t>(n)),
                           ntohl(from.sin_addr.s_addr), ntohs(from.sin_port));
    }
}

// A request that parses gets a reply even when its function is unknown, with the completion code
// telling of the failure. The Misbehaviour settings do not touch this path.
void FileServer::ReceiveNcpDatagram(std::span<const std::uint8_t> datagram, std::uint32_t fromIpv4, std::uint16_t fromPort) {
    std::vector<std::uint8_t> plain;
    ReplySeal seal;
    if (!OpenArrival(datagram, fromIpv4, fromPort, plain, seal)) return;
    bool parsed = false;
    const auto reply = AnswerNcp(plain.data(), plain.size(), parsed);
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

// A sealed datagram names its connection, whose key must open it and whose station must
// be its sender; a plain one is taken only from a station whose connection has key none.
bool FileServer::OpenArrival(std::span<const std::uint8_t> datagram, std::uint32_t fromIpv4, std::uint16_t fromPort,
                             std::vector<std::uint8_t>& plain, ReplySeal& seal) {
    const auto refuse = [&](const std::string& why) {
        ++unsealed_;
        dropMessages_.Write(clock_.MonotonicMs(), [&] {
            return "dropped a datagram from " + FormatIpv4(fromIpv4) + ":" + std::to_string(fromPort) + ": " + why;
        });
        return false;
    };
    if (!host::IsSealed(datagram)) {
        // Only the address is compared, not the port. The empty seal set below makes the reply go
        // out plain as well.
        const bool plainAllowed = std::any_of(description_.connections.begin(), description_.connections.end(),
                                              [&](const auto& c) { return !c.key && c.station.ipv4 == fromIpv4; });
        if (!plainAllowed) return refuse("not sealed, and no connection of that address has key none");
        plain.assign(datagram.begin(), datagram.end());
        seal = {};
        return true;
    }
    // The header is read before anything is proved, so its number serves only to find the
    // connection and its key; seal is filled after Open has accepted the datagram. The address is
    // compared first, which spares the cipher work for a datagram from elsewhere.
    const auto header = host::PeekSealHeader(datagram);
    const auto* connection = header ? Connection(header->connection) : nullptr;
    if (!connection || !connection->key) return refuse("sealed for no connection with a key");
    const std::string which = "connection " + std::to_string(connection->number);
    if (connection->station.ipv4 != fromIpv4) return refuse(which + " belongs to another address");
    const host::SealRefusal refusal =
        seal_.Open(*connection->key, connection->number, connection->number, host::SealDirection::kToServer, datagram, plain);
    if (refusal != host::SealRefusal::kNone) return refuse(which + ": " + host::DescribeRefusal(refusal));
    seal.connection = connection->number;
    seal.key = connection->key;
    return true;
}

void FileServer::SendSealed(int fd, std::uint32_t ipv4, std::uint16_t port, std::span<const std::uint8_t> plain,
                            const ReplySeal& seal) {
    if (fd < 0) return;
    // Declared outside the branch because plain is made to point into it and is read again by
    // sendto.
    std::vector<std::uint8_t> sealed;
    if (seal.key) {
        sealed = seal_.Seal(*seal.key, seal.connection, host::SealDirection::kToStation, plain);
        // Without the cipher nothing goes out: a reply is never sent plain in its place.
        if (sealed.empty()) return;
        plain = sealed;
    }
    const sockaddr_in to = host::UdpEndpoint(ipv4, port);
    sendto(fd, plain.data(), plain.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

std::vector<std::uint8_t> FileServer::AnswerNcp(const std::uint8_t* bytes, std::size_t size, bool& parsed) {
    auto request = ncp::RequestDatagram::Parse(std::span<const std::uint8_t>(bytes, size));
    parsed = request.has_value();
    if (!parsed) return {};
    ncp::ReplyDatagram reply;
    reply.sequence = request->Sequence();
    // With this as the starting value, an unknown function or subfunction, or a connection that is
    // not in the table, is answered with kFailure unless a case sets another code.
    reply.completion = ncp::kFailure;
    const std::uint8_t* b = request->Buffer();
    if (request->Function() != ncp::kFunction) return reply.Encode();

    switch (b[2]) {
    case ncp::kScanBinderyObject: {
        // A scan is a walk with one object a call: the caller sends 0xFFFFFFFF to begin and then
        // the id it got last, and the first match with a greater id is returned. After 0x00010001
        // the search goes on from 0x00010002; when nothing more fits, kNoSuchObject ends the walk.
        const std::uint32_t last = ReadBigEndian32(b + ncp::ScanRequest::kLastObjectId);
        const std::uint16_t type = ReadBigEndian16(b + ncp::ScanRequest::kObjectType);
        const std::string pattern = UpperAscii(ncp::RequestName(b + ncp::ScanRequest::kName, std::min<std::size_t>(b[ncp::ScanRequest::kNameLength], 47)));
        reply.completion = ncp::kNoSuchObject;
        for (const auto& o : bindery_) {
            if (last != 0xFFFFFFFF && o.id <= last) continue;
            if (type != ncp::kTypeAny && o.type != type) continue;
            // The pattern was raised to upper case and WildcardMatch compares exactly, so bindery
            // names have to be in upper case to be found.
            if (!WildcardMatch(pattern, o.name)) continue;
            reply.completion = ncp::kSuccess;
            reply.data.assign(ncp::ScanReply::kDataSize, 0);
            WriteBigEndian32(reply.data.data(), o.id);
            WriteBigEndian16(reply.data.data() + 4, o.type);
            // At most 47 characters go in from offset 6, so byte 53 stays zero and ends the name.
            std::memcpy(reply.data.data() + 6, o.name.data(), std::min<std::size_t>(o.name.size(), 47));
            reply.data[55] = 0x31;  // security: anyone logged in reads, the supervisor writes
            reply.data[56] = o.properties.empty() ? 0 : 0xFF;
            break;
        }
        break;
    }
    case ncp::kReadPropertyValue: {
        const std::uint16_t type = ReadBigEndian16(b + ncp::ReadPropertyRequest::kObjectType);
        const std::size_t nameLength = std::min<std::size_t>(b[ncp::ReadPropertyRequest::kNameLength], 47);
        const std::string name = UpperAscii(ncp::RequestName(b + ncp::ReadPropertyRequest::kName, nameLength));
        // The segment number and the property name stand right behind the object name, so their
        // place depends on its length.
        const std::uint8_t* after = b + ncp::ReadPropertyRequest::kName + nameLength;
        const std::uint8_t segment = after[0];
        const std::string property = UpperAscii(ncp::RequestName(after + 2, std::min<std::size_t>(after[1], 15)));
        reply.completion = ncp::kNoSuchObject;
        for (const auto& o : bindery_) {
            // The first object that fits name and type decides alone: if it lacks the property, or
            // a segment other than 1 is asked for, no later object of that name is tried. With
            // kTypeAny a user therefore comes before a group of the same name.
            if (o.name != name || (type != ncp::kTypeAny && o.type != type)) continue;
            auto p = o.properties.find(property);
            if (p == o.properties.end() || segment != 1) {
                reply.completion = ncp::kNoSuchProperty;
                break;
            }
            reply.completion = ncp::kSuccess;
            reply.data.assign(ncp::ReadPropertyReply::kDataSize, 0);
            std::copy(p->second.begin(), p->second.end(), reply.data.begin());
            break;
        }
        break;
    }
    case ncp::kGetConnectionInformation: {
        const auto* c = Connection(b[ncp::ConnectionRequest::kConnection]);
        if (!c) break;
        reply.completion = ncp::kSuccess;
        reply.data.assign(ncp::ConnectionInformationReply::kDataSize, 0);
        // A connection without a user, or with one the bindery does not hold, still answers with
        // success; id, type and name stay zero and only the login time is filled in.
        if (!c->user.empty()) {
            for (const auto& o : bindery_) {
                if (o.type != ncp::kTypeUser || o.name != c->user) continue;
                WriteBigEndian32(reply.data.data(), o.id);
                WriteBigEndian16(reply.data.data() + 4, o.type);
                std::memcpy(reply.data.data() + 6, o.name.data(), std::min<std::size_t>(o.name.size(), 47));
            }
        }
        std::copy(loginTime_.begin(), loginTime_.end(), reply.data.begin() + 54);
        break;
    }
    case ncp::kGetInternetAddress: {
        const auto* c = Connection(b[ncp::ConnectionRequest::kConnection]);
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

void FileServer::ServeNlm() {
    std::array<std::uint8_t, 2048> datagram;
    for (int i = 0; i < kDatagramsPerPass; ++i) {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        ssize_t n = recvfrom(nlmSocket_.Get(), datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (n < 0) return;
        ReceiveNlmDatagram(std::span<const std::uint8_t>(datagram.data(), static_cast<std::size_t>(n)),
                           ntohl(from.sin_addr.s_addr), ntohs(from.sin_port));
    }
}

void FileServer::HandleNlmPacket(const std::uint8_t* packet, std::size_t size, std::uint32_t fromIpv4, std::uint16_t fromPort,
                                 const ReplySeal& seal) {
    if (!description_.nlm || size < IpxPacket::kHeaderSize ||
        ReadBigEndian16(packet + IpxPacket::kDestination + IpxAddress::kSocket) != description_.nlm->socket) {
        ++malformed_;
        return;
    }
    const IpxAddress source = IpxAddress::FromBytes(packet + IpxPacket::kSource);
    // Stands ahead of the signature test, so a packet from a foreign sender is counted in foreign_
    // whatever its signature.
    if (!FromKnownStation(source, fromIpv4, fromPort)) return;
    // This is the last length test before kPayloadSize bytes of payload are read, so it has to
    // stay ahead of that copy.
    if (size < IpxPacket::kPadding || packet[IpxPacket::kSignature] != IpxPacket::kSignature0 ||
        packet[IpxPacket::kSignature + 1] != IpxPacket::kSignature1) {
        ++malformed_;
        return;
    }
    const Misbehaviour& m = description_.misbehaviour;
    ++nlmPackets_;
    // Dropped before RequestFor, so the request does not notice the chunk at all. With dropEvery 3
    // the third, sixth and ninth packets go, counted over all senders.
    if (m.silent || (m.dropEvery != 0 && nlmPackets_ % m.dropEvery == 0)) return;

    const std::uint8_t code = packet[IpxPacket::kCode];
    // The reference points into progress_ and lives until DropRequest, which is why the reply
    // payload is built first and a finished request is dropped after it.
    Progress& progress = RequestFor(source, code, clock_.MonotonicMs());
    const std::uint8_t* payload = packet + IpxPacket::kPayload;
    progress.data.insert(progress.data.end(), payload, payload + IpxPacket::kPayloadSize);
    const std::size_t chunk = progress.received++;

    IpxPacket reply;
    const bool answer = ReplyPayload(progress, chunk, payload, reply.bytes.data() + IpxPacket::kPayload);
    // Dropped whether or not it is answered, so a packet sent again afterwards begins a new
    // request at chunk 0. The key fits the one RequestFor used, as FromKnownStation has found the
    // IPX node equal to the sender.
    if (progress.received >= progress.expected) DropRequest(progress_.find({fromIpv4, fromPort}));
    if (!answer) return;

    reply.FillHeaderForSending(IpxPacket::kSize);
    reply.SetDestination(source);
    reply.SetSource(NlmAddress());
    reply.bytes[IpxPacket::kSignature] = packet[IpxPacket::kSignature];
    reply.bytes[IpxPacket::kSignature + 1] = packet[IpxPacket::kSignature + 1];
    reply.SetCode(code);
    if (m.stray) {
        // Copied before the garbling and queued first with the same delay, so the console meets a
        // readable packet with a wrong signature ahead of the real reply.
        IpxPacket stray = reply;
        stray.bytes[IpxPacket::kSignature] = 'Z';
        stray.bytes[IpxPacket::kSignature + 1] = 'Z';
        Queue(fromIpv4, fromPort, std::vector<std::uint8_t>(stray.bytes.begin(), stray.bytes.end()), m.lateMs, seal);
    }
    if (m.garble) {
        for (std::size_t i = IpxPacket::kSignature; i < IpxPacket::kSize; ++i) reply.bytes[i] ^= 0x5A;
    }
    Queue(fromIpv4, fromPort, std::vector<std::uint8_t>(reply.bytes.begin(), reply.bytes.end()), m.lateMs, seal);
}

bool FileServer::FromKnownStation(const IpxAddress& source, std::uint32_t fromIpv4, std::uint16_t fromPort) {
    const bool known = std::any_of(description_.connections.begin(), description_.connections.end(),
                                   [&](const auto& c) { return c.station.ipv4 == fromIpv4; });
    // Replies go to the IPX source: its node must be the sender itself, or anyone could aim
    // them elsewhere, and its socket one that a station opens.
    const bool own = source.NodeIpv4() == fromIpv4 && source.NodePort() == fromPort &&
                     source.Socket() >= kFirstDynamicSocket && source.Socket() <= kLastDynamicSocket;
    if (known && own) return true;
    ++foreign_;
    dropMessages_.Write(clock_.MonotonicMs(), [&] {
        return "dropped a packet from " + FormatIpv4(fromIpv4) + ":" + std::to_string(fromPort) +
               (known ? " whose IPX source is " + source.Describe() : ", a station not in the connection table");
    });
    return false;
}

// One request in progress a sender: a chunk from it with another code or another IPX
// source (network or socket), or one after 5 seconds of silence, starts a new request.
FileServer::Progress& FileServer::RequestFor(const IpxAddress& source, std::uint8_t code, std::int64_t nowMs) {
    const Sender sender{source.NodeIpv4(), source.NodePort()};
    auto it = progress_.find(sender);
    if (it != progress_.end() &&
        (it->second.code != code || it->second.source != source || nowMs - it->second.lastMs > kChunkTimeoutMs)) {
        // The old request goes before MakeRoomForRequest runs, so a sender that starts over does
        // not push out another request for the place it has just freed.
        DropRequest(it);
        it = progress_.end();
    }
    if (it == progress_.end()) {
        MakeRoomForRequest(sender.first);
        Progress fresh;
        fresh.source = source;
        fresh.code = code;
        fresh.expected = nlm::ChunksForCode(code);
        it = progress_.emplace(sender, std::move(fresh)).first;
        ++requestsOfStation_[sender.first];
        requestsInProgress_ = progress_.size();
    }
    // Each chunk renews the time, so the bound applies to the gap between chunks and not to the
    // whole request.
    it->second.lastMs = nowMs;
    return it->second;
}

// A station that has its share gives up its own least recently heard request; when the
// table is full, the station with the most gives up one, so a flood from one station never
// pushes out another station's requests.
void FileServer::MakeRoomForRequest(std::uint32_t station) {
    std::uint32_t giver = station;
    const auto held = requestsOfStation_.find(station);
    // A station below its share pushes out nothing while the table has room. When the table is
    // full, giver becomes the station with the highest count; the count map can't be empty then,
    // since RequestFor and DropRequest keep it in step with progress_.
    if (held == requestsOfStation_.end() || held->second < kRequestsPerStation) {
        if (progress_.size() < kRequestsInAll) return;
        giver = std::max_element(requestsOfStation_.begin(), requestsOfStation_.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; })->first;
    }
    auto oldest = progress_.end();
    for (auto it = progress_.begin(); it != progress_.end(); ++it)
        if (it->first.first == giver && (oldest == progress_.end() || it->second.lastMs < oldest->second.lastMs)) oldest = it;
    if (oldest == progress_.end()) return;
    dropMessages_.Write(clock_.MonotonicMs(), [&] {
        return "dropped an unfinished request from " + FormatIpv4(oldest->first.first) + ":" +
               std::to_string(oldest->first.second) + ": too many requests in progress";
    });
    DropRequest(oldest);
}

// Requests leave progress_ through here, so that the station's count and requestsInProgress_ stay
// true. A count that reaches zero is erased, and the end iterator is accepted and does nothing.
// The count is looked up before the erase, which takes the key away.
void FileServer::DropRequest(std::map<Sender, Progress>::iterator request) {
    if (request == progress_.end()) return;
    auto count = requestsOfStation_.find(request->first.first);
    if (count != requestsOfStation_.end() && --count->second == 0) requestsOfStation_.erase(count);
    progress_.erase(request);
    requestsInProgress_ = progress_.size();
}

// Clears requests whose sender fell silent; RequestFor would notice their age only at another
// chunk from the same sender.
void FileServer::ExpireRequests(std::int64_t nowMs) {
    for (auto it = progress_.begin(); it != progress_.end();) {
        auto next = std::next(it);
        if (nowMs - it->second.lastMs > kChunkTimeoutMs) DropRequest(it);
        it = next;
    }
}

// Says whether the packet gets a reply, and fills the reply's payload at out. chunk is the
// zero-based place of this packet in its request. Where a case returns true without writing, the
// payload goes out as IpxPacket set it up, as a bare acknowledgement.
bool FileServer::ReplyPayload(Progress& progress, std::size_t chunk, const std::uint8_t* payload, std::uint8_t* out) {
    std::string error;
    switch (progress.code) {
    case nlm::kConnect: {
        if (chunk == 0) {
            requestMessages_.Write(clock_.MonotonicMs(), [&] {
                return "connect from " + FormatIpv4(progress.source.NodeIpv4()) + ":" +
                       std::to_string(progress.source.NodePort());
            });
            // Built at the first chunk and kept in progress, so all parts come from one state of
            // the job list even if it changes in between. Chunk 2 gets the bytes from 2 *
            // kChunkSize on, so the text has to fill every expected chunk.
            auto text = nlm::BuildConnectReply(worker_.ActiveDescriptions(), description_.password, description_.accessMonitoring);
            progress.reply.assign(text.begin(), text.end());
        }
        std::copy_n(progress.reply.begin() + static_cast<std::ptrdiff_t>(chunk * nlm::kChunkSize), nlm::kChunkSize, out);
        return true;
    }
    case nlm::kSubmit: {
        // With 3 chunks expected, chunks 0 and 1 are only acknowledged; at chunk 2 the sum 2 + 1
        // is no longer below 3, and the gathered data becomes the record.
        if (chunk + 1 < progress.expected) return true;
        JobRecord record;
        std::copy_n(progress.data.begin(), JobRecord::kSize, record.bytes.begin());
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
        // A job that is not active gets the same reply as one just deactivated, only without a log
        // line.
        case NlmWorker::Deactivation::kNotActive:
            break;
        }
        return true;
    }
    case nlm::kDeleteLog: {
        JobRecord record;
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
    // Called outside the message's function, so the deletion does not depend on whether that text
    // is ever built, and done and error are settled when it reads them.
    const LogDeletion done = worker_.DeleteLog(record, error);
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
    return done != LogDeletion::kRefused;
}

void FileServer::Queue(std::uint32_t ipv4, std::uint16_t port, std::vector<std::uint8_t> bytes, std::uint32_t delayMs,
                       const ReplySeal& seal) {
    outgoing_.push_back({NowMs() + delayMs, ipv4, port, std::move(bytes), seal});
    // A reply without delay leaves here at once and does not wait for the next pass of Run.
    FlushDue();
}

void FileServer::FlushDue() {
    // With due times 100, 250 and 90 at time 120, the order becomes 100, 90, 250; the first two
    // are sent and erased, and the third stays for a later call.
    const std::uint64_t now = NowMs();
    // In order of queueing, so a stray packet always goes before its reply.
    auto due = std::stable_partition(outgoing_.begin(), outgoing_.end(), [&](const Outgoing& o) { return o.dueMs <= now; });
    // Sealed only now, so a late reply carries the clock of its sending.
    for (auto o = outgoing_.begin(); o != due; ++o) SendSealed(nlmSocket_.Get(), o->ipv4, o->port, o->bytes, o->seal);
    outgoing_.erase(outgoing_.begin(), due);
}

}  // namespace qm::server
