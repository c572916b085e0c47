#pragma once
// PRN, the workstation's printer: the status byte that the BIOS printer service gave, and
// print jobs that take bytes.
#include <cstdint>
#include <string_view>

namespace qm {

// Status bits: 80h not busy, 40h acknowledge, 20h out of paper, 10h selected, 08h I/O
// error, 01h time-out. A printer is ready when (status and BFh) = 90h.
inline constexpr std::uint8_t kPrinterReady = 0x90;
inline constexpr std::uint8_t kPrinterNotReady = 0x08;
constexpr bool PrinterIsReady(std::uint8_t status) { return (status & 0xBF) == 0x90; }

class Printer {
public:
    virtual ~Printer() = default;
    virtual std::uint8_t Status() = 0;
    // A print job: Open, any number of Writes, Close. Each gives 0 or a DOS error code
    // (28 out of paper, 29 write fault, ...). Write opens a job when none is open.
    virtual int Open() = 0;
    virtual int Write(std::string_view bytes) = 0;
    virtual int Close() = 0;
};

}  // namespace qm
