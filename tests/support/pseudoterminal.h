#pragma once
// A pseudo terminal for a test: the test holds the master side, reads from it what was
// written to the terminal and types into it; the program under test has the slave side.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "host/uniquefd.h"

namespace qm::testing {

class PseudoTerminalPair {
public:
    // Opens the master side and makes the slave side ready to be opened; Ok() tells.
    PseudoTerminalPair() {
        host::UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY));
        if (!master.Valid() || ::grantpt(master.Get()) != 0 || ::unlockpt(master.Get()) != 0) return;
        const char* name = ::ptsname(master.Get());
        if (name == nullptr) return;
        slaveName_ = name;
        master_ = std::move(master);
    }

    bool Ok() const { return master_.Valid(); }
    int Master() const { return master_.Get(); }
    int Slave() const { return slave_.Get(); }
    // Opens the slave side read-write with the flags added. Without O_NOCTTY, in a process
    // that has just made a session of its own, it becomes that session's controlling terminal.
    bool OpenSlave(int flags = O_NOCTTY) {
        slave_.Reset(::open(slaveName_.c_str(), O_RDWR | flags));
        return slave_.Valid();
    }
    void CloseMaster() { master_.Reset(); }
    void CloseSlave() { slave_.Reset(); }

    void Resize(int columns, int rows) {
        winsize size{};
        size.ws_col = static_cast<unsigned short>(columns);
        size.ws_row = static_cast<unsigned short>(rows);
        ::ioctl(master_.Get(), TIOCSWINSZ, &size);
    }
    // Types the bytes; false when they did not all go in.
    bool Type(const std::string& bytes) {
        return ::write(master_.Get(), bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    // What was written to the terminal, until it has been quiet for the time.
    std::string Shown(int quietMs = 100) {
        std::string shown;
        pollfd readable{master_.Get(), POLLIN, 0};
        while (::poll(&readable, 1, quietMs) > 0) {
            char bytes[4096];
            const ssize_t n = ::read(master_.Get(), bytes, sizeof bytes);
            if (n <= 0) break;
            shown.append(bytes, static_cast<std::size_t>(n));
        }
        return shown;
    }

private:
    host::UniqueFd master_;
    host::UniqueFd slave_;
    std::string slaveName_;
};

}  // namespace qm::testing
