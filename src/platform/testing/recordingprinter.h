#pragma once
// A printer for tests: its status bytes are scripted, the jobs' bytes recorded.
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/printer.h"

namespace qm {

class RecordingPrinter final : public Printer {
public:
    // Each Status takes the next scripted byte; after the script it gives `status`.
    std::uint8_t Status() override {
        ++statusReads;
        if (statuses.empty()) return status;
        const std::uint8_t s = statuses.front();
        statuses.pop_front();
        return s;
    }
    int Open() override {
        if (openError != 0) return openError;
        if (!open) jobs.emplace_back();
        open = true;
        return 0;
    }
    int Write(std::string_view bytes) override {
        if (writeError != 0) return writeError;
        if (const int code = Open(); code != 0) return code;
        jobs.back().append(bytes);
        return 0;
    }
    int Close() override {
        open = false;
        return 0;
    }

    std::deque<std::uint8_t> statuses;
    std::uint8_t status = kPrinterReady;
    int statusReads = 0;
    int openError = 0;
    int writeError = 0;
    bool open = false;
    std::vector<std::string> jobs;  // the bytes of each job, in order
};

}  // namespace qm
