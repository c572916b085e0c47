/*
 * Keeps the objects in one vector in ascending id order and answers both requests by walking it
 * from the front. A scan holds no state between requests: the client sends back the last id it got
 * and the walk goes on behind it. Names from requests are put in upper case before they are
 * compared, while object names are compared as Build stored them. Each answer starts as not found
 * and is overwritten at the first match.
 */
#include "server/protocol/bindery.h"

#include <algorithm>

#include "wire/uppercase.h"

namespace qm::server {
namespace {

// The longest name an object has in a request or a reply.
constexpr std::size_t kMaxName = 47;

// '*' matches any run, '?' one character or none. Row by row over the name, so a pattern
// of many '?' costs its length times the name's, not one try per way of matching.
bool WildcardMatch(const std::string& pattern, const std::string& name) {
    // can[j]: the first j pattern characters match the name read so far.
    std::vector<char> can(pattern.size() + 1, 0), next(pattern.size() + 1, 0);
    // Before any character is read, the empty prefix matches, and so does a leading run of
    // wildcards, since each may stand for nothing.
    can[0] = 1;
    for (std::size_t j = 0; j < pattern.size() && (pattern[j] == '*' || pattern[j] == '?'); ++j) can[j + 1] = 1;
    for (char c : name) {
        // next[0] stays 0, because an empty pattern matches no name that has a character.
        std::fill(next.begin(), next.end(), 0);
        for (std::size_t j = 0; j < pattern.size(); ++j) {
            const char p = pattern[j];
            // can[j + 1] lets '*' take one more character, can[j] lets it begin with this one, and
            // next[j] lets it take none. '?' lacks the first, so "A?" matches "A" and "AB" but not
            // "ABC".
            if (p == '*') next[j + 1] = next[j + 1] || can[j + 1] || can[j] || next[j];
            else if (p == '?') next[j + 1] = next[j + 1] || can[j] || next[j];
            else next[j + 1] = can[j] && p == c;
        }
        can.swap(next);
    }
    return can[pattern.size()] != 0;
}

// The NLM object's name: 22 characters ending in "QM".
std::string NlmObjectName(const std::string& prefix, const std::string& server) {
    // Padded with underscores or cut to 20 characters: "DEAD1_" and "ALPHA" make 11, so 9
    // underscores follow. A long server name loses its end, never the prefix.
    std::string name = (prefix + server + "____________________").substr(0, 20);
    return name + "QM";
}

}  // namespace

void Bindery::Build(const ServerDescription& description, const IpxAddress& nlmAddress) {
    objects_.clear();
    // Two users and one group get 00010001 to 00010003, and the first NLM object 00010004. A
    // reload that adds a user shifts the ids of everything behind it.
    std::uint32_t id = kFirstObjectId;
    for (const auto& user : description.users) objects_.push_back({id++, ncp::kTypeUser, user, {}});
    for (const auto& group : description.groups) objects_.push_back({id++, ncp::kTypeGroup, group, {}});
    const auto addNlm = [&](const std::string& name, const IpxAddress& address) {
        std::vector<std::uint8_t> value(ncp::ReadPropertyReply::kValueSize, 0);
        std::copy(address.bytes.begin(), address.bytes.end(), value.begin());
        objects_.push_back({id++, ncp::kTypeNlm, name, {{"NET_ADDRESS", value}}});
    };
    for (std::size_t i = 0; i < description.deadNlms.size(); ++i) {
        const auto& dead = description.deadNlms[i];
        addNlm(NlmObjectName("DEAD" + std::to_string(i + 1) + "_", description.name),
               IpxAddress::Make(description.network, dead.endpoint.ipv4, dead.endpoint.port, dead.socket));
    }
    if (description.nlm) addNlm(NlmObjectName("QUILLMAR_", description.name), nlmAddress);
}

void Bindery::WriteObject(const Object& object, std::uint8_t* out) {
    WriteBigEndian32(out, object.id);
    WriteBigEndian16(out + 4, object.type);
    // The name field is zeroed, so a name cut to kMaxName still ends in a NUL.
    std::copy_n(object.name.begin(), std::min(object.name.size(), kMaxName), out + 6);
}

void Bindery::AnswerScan(const std::uint8_t* b, ncp::ReplyDatagram& reply) const {
    const std::uint32_t last = ReadBigEndian32(b + ncp::ScanRequest::kLastObjectId);
    const std::uint16_t type = ReadBigEndian16(b + ncp::ScanRequest::kObjectType);
    const std::string pattern = UpperAscii(
        ncp::RequestName(b + ncp::ScanRequest::kName, std::min<std::size_t>(b[ncp::ScanRequest::kNameLength], kMaxName)));
    reply.completion = ncp::kNoSuchObject;
    for (const auto& o : objects_) {
        // FFFFFFFF starts a scan at the first object; any other value passes over the ids up to
        // and including it, which works only while ids ascend.
        if (last != 0xFFFFFFFF && o.id <= last) continue;
        if (type != ncp::kTypeAny && o.type != type) continue;
        if (!WildcardMatch(pattern, o.name)) continue;
        reply.completion = ncp::kSuccess;
        reply.data.assign(ncp::ScanReply::kDataSize, 0);
        WriteObject(o, reply.data.data());
        reply.data[55] = 0x31;  // security: anyone logged in reads, the supervisor writes
        reply.data[56] = o.properties.empty() ? 0 : 0xFF;
        return;
    }
}

void Bindery::AnswerReadProperty(const std::uint8_t* b, ncp::ReplyDatagram& reply) const {
    const std::uint16_t type = ReadBigEndian16(b + ncp::ReadPropertyRequest::kObjectType);
    const std::size_t nameLength = std::min<std::size_t>(b[ncp::ReadPropertyRequest::kNameLength], kMaxName);
    const std::string name = UpperAscii(ncp::RequestName(b + ncp::ReadPropertyRequest::kName, nameLength));
    // The fields behind the name move with its length: for a name of 5, the segment is at kName +
    // 5, the property name's length at + 6 and its text at + 7.
    const std::uint8_t* after = b + ncp::ReadPropertyRequest::kName + nameLength;
    const std::uint8_t segment = after[0];
    const std::string property = UpperAscii(ncp::RequestName(after + 2, std::min<std::size_t>(after[1], 15)));
    reply.completion = ncp::kNoSuchObject;
    for (const auto& o : objects_) {
        if (o.name != name || (type != ncp::kTypeAny && o.type != type)) continue;
        auto p = o.properties.find(property);
        // Each value fits one segment, so asking for segment 2 is answered like a property that
        // does not exist.
        if (p == o.properties.end() || segment != 1) {
            reply.completion = ncp::kNoSuchProperty;
            return;
        }
        reply.completion = ncp::kSuccess;
        reply.data.assign(ncp::ReadPropertyReply::kDataSize, 0);
        std::copy(p->second.begin(), p->second.end(), reply.data.begin());
        return;
    }
}

void Bindery::WriteUser(const std::string& name, std::uint8_t* out) const {
    for (const auto& o : objects_)
        if (o.type == ncp::kTypeUser && o.name == name) WriteObject(o, out);
}

}  // namespace qm::server
