#pragma once
// The console's NLM requests over a workstation attached to one server of a test.
#include <cstdint>

#include "nlmlink/requests.h"
#include "support/loopback.h"

namespace qm::testing {

struct NlmConsole {
    explicit NlmConsole(std::uint16_t ncpPort)
        : station({{"FS1", ncpPort}}), link(*station.ipx, *station.services, station.clock), requests(link) {}
    Workstation station;
    NlmLink link;
    NlmRequests requests;
};

}  // namespace qm::testing
