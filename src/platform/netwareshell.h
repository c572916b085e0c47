#pragma once
// The workstation's NetWare shell as the program sees it: the connection number, the
// canonical form of a drive's root, the NetWare requests (function E3h), the connection
// ID and file server name tables, and the preferred and default connection.
#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace qm {

class NetWareShell {
public:
    static constexpr int kSlots = 8;
    static constexpr std::size_t kConnectionEntrySize = 32;
    static constexpr std::size_t kNameEntrySize = 48;
    using ConnectionIdTable = std::array<std::uint8_t, kSlots * kConnectionEntrySize>;
    using ServerNameTable = std::array<std::uint8_t, kSlots * kNameEntrySize>;

    struct Outcome {
        bool carry = false;
        std::uint8_t al = 0;
    };

    virtual ~NetWareShell() = default;
    // INT 21h DCh: this workstation's connection number on its default server (0: none).
    virtual std::uint8_t ConnectionNumber() = 0;
    // INT 21h 60h for "d:\.": "\\SERVER\VOLUME\PATH" for a network drive, "D:\" for a
    // local one, empty for a drive that does not exist.
    virtual std::string CanonicalRoot(char drive) = 0;
    // INT 21h with AH = function: the request buffer goes out, the reply buffer comes back
    // (no more bytes than its length word allows).
    virtual Outcome Request(std::uint8_t function, std::span<const std::uint8_t> request, std::span<std::uint8_t> reply) = 0;
    virtual const ConnectionIdTable& ConnectionIds() = 0;   // EF03h
    virtual const ServerNameTable& ServerNames() = 0;       // EF04h
    virtual void SetPreferredConnection(std::uint8_t id) = 0;  // F000h
    virtual std::uint8_t DefaultConnection() = 0;              // F002h
};

}  // namespace qm
