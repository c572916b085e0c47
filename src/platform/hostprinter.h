#pragma once
// PRN on the host: the workstation's printer target, a file appended to or a command
// started without a shell and fed the job on its standard input.
//
// Status is 90h (ready) when the target can take a job: the file can be opened for
// appending (or created in its directory), or the command's program exists and may be
// run. Otherwise, and without any target, it is 08h (I/O error, not selected).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/printer.h"

namespace qm {

struct PrinterTarget {
    std::string file;                  // appended to
    std::vector<std::string> command;  // argument vector; the first word is looked up in PATH
    bool Empty() const { return file.empty() && command.empty(); }
};

class HostPrinter final : public Printer {
public:
    explicit HostPrinter(PrinterTarget target = {}) : target_(std::move(target)) {}
    ~HostPrinter() override;
    HostPrinter(const HostPrinter&) = delete;
    HostPrinter& operator=(const HostPrinter&) = delete;

    // Ends a job in progress first.
    void SetTarget(PrinterTarget target);

    std::uint8_t Status() override;
    int Open() override;
    int Write(std::string_view bytes) override;
    // For a command: closes its input and waits for it; an exit status other than 0 is
    // a write fault.
    int Close() override;

private:
    PrinterTarget target_;
    int fd_ = -1;
    int child_ = -1;  // pid of the command of the job in progress
};

}  // namespace qm
