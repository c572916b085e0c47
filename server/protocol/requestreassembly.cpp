#include "server/protocol/requestreassembly.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "wire/nlmpayloads.h"

namespace qm::server {

RequestReassembly::Request& RequestReassembly::For(const IpxAddress& source, std::uint8_t code, std::int64_t nowMs) {
    const Sender sender{source.NodeIpv4(), source.NodePort()};
    auto it = requests_.find(sender);
    if (it != requests_.end() &&
        (it->second.code != code || it->second.source != source || nowMs - it->second.lastMs > kChunkTimeoutMs)) {
        Drop(it);
        it = requests_.end();
    }
    if (it == requests_.end()) {
        MakeRoom(sender.first, nowMs);
        Request fresh;
        fresh.source = source;
        fresh.code = code;
        fresh.expected = nlm::ChunksForCode(code);
        it = requests_.emplace(sender, std::move(fresh)).first;
        ++ofStation_[sender.first];
        inProgress_ = requests_.size();
    }
    it->second.lastMs = nowMs;
    return it->second;
}

void RequestReassembly::Finish(const IpxAddress& source) { Drop(requests_.find({source.NodeIpv4(), source.NodePort()})); }

void RequestReassembly::MakeRoom(std::uint32_t station, std::int64_t nowMs) {
    std::uint32_t giver = station;
    const auto held = ofStation_.find(station);
    if (held == ofStation_.end() || held->second < kPerStation) {
        if (requests_.size() < kInAll) return;
        giver = std::max_element(ofStation_.begin(), ofStation_.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; })->first;
    }
    auto oldest = requests_.end();
    for (auto it = requests_.begin(); it != requests_.end(); ++it)
        if (it->first.first == giver && (oldest == requests_.end() || it->second.lastMs < oldest->second.lastMs)) oldest = it;
    if (oldest == requests_.end()) return;
    drops_.Write(nowMs, [&] {
        return "dropped an unfinished request from " + FormatIpv4(oldest->first.first) + ":" +
               std::to_string(oldest->first.second) + ": too many requests in progress";
    });
    Drop(oldest);
}

void RequestReassembly::Drop(Requests::iterator request) {
    if (request == requests_.end()) return;
    auto count = ofStation_.find(request->first.first);
    if (count != ofStation_.end() && --count->second == 0) ofStation_.erase(count);
    requests_.erase(request);
    inProgress_ = requests_.size();
}

void RequestReassembly::DropWhere(const std::function<bool(const Sender&, const Request&)>& drop) {
    for (auto it = requests_.begin(); it != requests_.end();) {
        auto next = std::next(it);
        if (drop(it->first, it->second)) Drop(it);
        it = next;
    }
}

void RequestReassembly::Expire(std::int64_t nowMs) {
    DropWhere([&](const Sender&, const Request& request) { return nowMs - request.lastMs > kChunkTimeoutMs; });
}

void RequestReassembly::KeepStations(const std::function<bool(std::uint32_t station)>& stays) {
    DropWhere([&](const Sender& sender, const Request&) { return !stays(sender.first); });
}

}  // namespace qm::server
