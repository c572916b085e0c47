#pragma once
// The server's bindery: the users and groups of its description, then its NLM objects,
// the dead ones first (so a console meets them before the live one), with object ids from
// 00010001 in that order; and the NCP-lite requests that read it. An NLM object is named
// as the console looks for it, 22 characters ending in "QM", and holds NET_ADDRESS.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "server/base/serverdescription.h"
#include "wire/ipx.h"
#include "wire/ncplite.h"

namespace qm::server {

class Bindery {
public:
    static constexpr std::uint32_t kFirstObjectId = 0x00010001;

    // Made anew from the description, at the start and at each reload; nlmAddress: the
    // live NLM's (none without an nlm line).
    void Build(const ServerDescription& description, const IpxAddress& nlmAddress);

    // Scan Bindery Object: the first object after the request's last id of its type whose
    // name its pattern matches ('*' any run, '?' one character or none).
    void AnswerScan(const std::uint8_t* request, ncp::ReplyDatagram& reply) const;
    // Read Property Value: segment 1 of the property of the named object.
    void AnswerReadProperty(const std::uint8_t* request, ncp::ReplyDatagram& reply) const;
    // Writes the id, type and name of the user object of that name, as the connection
    // information reply holds them; nothing when there is none.
    void WriteUser(const std::string& name, std::uint8_t* out) const;

private:
    struct Object {
        std::uint32_t id;
        std::uint16_t type;
        std::string name;
        std::map<std::string, std::vector<std::uint8_t>> properties;
    };
    // Its id, type and name as a reply holds them (a name of at most 47 characters).
    static void WriteObject(const Object& object, std::uint8_t* out);

    std::vector<Object> objects_;
};

}  // namespace qm::server
