#pragma once
// The NetWare services: which server and volume a network drive is on, the attached
// servers and the preferred one, and NetWare requests with request and reply buffers.
#include <cstdint>
#include <span>

#include "files/startuptrace.h"
#include "platform/ipx.h"
#include "platform/netwareshell.h"
#include "wire/ptext.h"

namespace qm {

class NetWareServices {
public:
    NetWareServices(NetWareShell& shell, Ipx& ipx, StartupTrace& trace) : shell_(shell), ipx_(ipx), trace_(trace) {}

    void NetWareStartup();
    // IPX is installed and the shell reports a connection number.
    bool ShellPresent();
    std::uint8_t GetConnectionNumber() { return shell_.ConnectionNumber(); }
    // The server a drive is mapped to and its volume path ("SYS:" or "SYS:USERS\BOB").
    void GetDriveServerPath(char drive, PathText& server, PathText& volumePath);
    // Both buffers need room for 258 bytes; both lengths become 256.
    void NetWareRequest(std::uint8_t function, std::span<std::uint8_t> request, std::span<std::uint8_t> reply);
    // Connection ID 1..8 of an attached server, 0 when it is not attached.
    std::uint8_t FindServerConnection(std::string_view name, std::uint32_t* network = nullptr);
    void SetPreferredConnection(std::uint8_t id) { shell_.SetPreferredConnection(id); }
    std::uint8_t GetDefaultConnection() { return shell_.DefaultConnection(); }
    // Makes the named server the preferred one; true when it is then the default.
    bool SelectServer(std::string_view name);

    bool NetWareFailed = false;
    std::uint8_t NetWareCompletion = 0;

private:
    NetWareShell& shell_;
    Ipx& ipx_;
    StartupTrace& trace_;
};

}  // namespace qm
