// The NLM's reply to a result request: the result code, the finish time and the counts,
// read as the console reads them; building the reply again gives the same bytes.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "fuzzinput.h"
#include "wire/nlmpayloads.h"

using namespace qm;
using namespace qm::nlm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ResultReplyBytes reply{};
    std::copy_n(data, std::min(size, reply.size()), reply.begin());
    const JobResult result = ParseResultReply(reply);
    const ResultReplyBytes again = BuildResultReply(result, reply.data());
    // The echoed request and every field come back; the bytes behind the counts are zero.
    fuzz::Require(std::memcmp(again.data(), reply.data(), ResultReply::kFilesLeft + 4) == 0);
    fuzz::Require(ParseResultReply(again) == result);
    return 0;
}
