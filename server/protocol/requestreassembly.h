#pragma once
// The NLM's requests in progress: a request comes in chunks, one IPX packet each (a
// submit in three), gathered here by sender (its IPv4 address and UDP port, the node of
// its IPX address) until the last one came. A sender has one request in progress: a chunk
// from it with another code or another IPX source (network or socket), or one after 5
// seconds of silence, starts a new request. At most kPerStation a station (its IPv4
// address) and kInAll in all: a station that has its share gives up its own least
// recently heard request, and when the table is full the station with the most gives up
// one, so a flood from one station never pushes out another station's requests.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "server/protocol/dropmessages.h"
#include "wire/ipx.h"

namespace qm::server {

class RequestReassembly {
public:
    static constexpr std::size_t kPerStation = 16;
    static constexpr std::size_t kInAll = 256;
    static constexpr std::int64_t kChunkTimeoutMs = 5000;

    struct Request {
        IpxAddress source;
        std::uint8_t code = 0;
        std::size_t expected = 1;
        std::size_t received = 0;
        std::int64_t lastMs = 0;
        std::vector<std::uint8_t> data;
        std::vector<std::uint8_t> reply;  // the connect reply, fixed at its first chunk
    };

    // A request given up for room is said there ("dropped an unfinished request ...").
    explicit RequestReassembly(DropMessages& drops) : drops_(drops) {}

    // The request in progress that a chunk of this code from source belongs to, or a new one.
    Request& For(const IpxAddress& source, std::uint8_t code, std::int64_t nowMs);
    // The sender's request is over (its last chunk came).
    void Finish(const IpxAddress& source);
    // Drops the requests that heard nothing for kChunkTimeoutMs.
    void Expire(std::int64_t nowMs);
    // Drops the requests of the stations (IPv4 addresses) that do not stay.
    void KeepStations(const std::function<bool(std::uint32_t station)>& stays);
    // From any thread.
    std::size_t InProgress() const { return inProgress_; }

private:
    using Sender = std::pair<std::uint32_t, std::uint16_t>;
    using Requests = std::map<Sender, Request>;

    void MakeRoom(std::uint32_t station, std::int64_t nowMs);
    void Drop(Requests::iterator request);
    void DropWhere(const std::function<bool(const Sender&, const Request&)>& drop);

    DropMessages& drops_;
    Requests requests_;
    std::map<std::uint32_t, std::size_t> ofStation_;
    std::atomic<std::size_t> inProgress_{0};
};

}  // namespace qm::server
