// qmserver's NCP-lite request handler: bindery scans with wildcards, property reads,
// connection information and internet addresses. Every request it parses gets a reply
// that a shell can parse, with the request's sequence number.
#include <algorithm>
#include <array>
#include <cstdint>

#include "serverfixture.h"
#include "wire/ncplite.h"

using namespace qm;

namespace {

void Answer(server::FileServer& server, const std::uint8_t* datagram, std::size_t size) {
    bool parsed = false;
    const auto reply = server.AnswerNcp(datagram, size, parsed);
    if (!parsed) {
        fuzz::Require(reply.empty());
        return;
    }
    const auto decoded = ncp::ReplyDatagram::Parse(reply);
    fuzz::Require(decoded.has_value());
    fuzz::Require(decoded->sequence == datagram[ncp::RequestDatagram::kSequence]);
}

std::unique_ptr<server::FileServer> theServer;

}  // namespace

// The server and its engine are made before the first input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    theServer = fuzz::PreparedServer();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Answer(*theServer, data, size);
    // The same bytes as the fields of a well-framed request, so most inputs reach the
    // subfunctions.
    std::array<std::uint8_t, ncp::RequestDatagram::kSize> framed{'N', 'Q', ncp::kFunction};
    std::copy_n(data, std::min(size, framed.size() - 3), framed.begin() + 3);
    Answer(*theServer, framed.data(), framed.size());
    return 0;
}
