#pragma once
// SHA-256 of a byte stream, fed in pieces: the integrity files keep one digest per file.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qm::server {

class Sha256 {
public:
    using Digest = std::array<std::uint8_t, 32>;

    Sha256();
    void Update(const std::uint8_t* data, std::size_t size);
    void Update(std::string_view data) { Update(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()); }
    // Finishes the digest; the object starts over afterwards.
    Digest Final();

    static Digest Of(std::string_view data);
    static std::string Hex(const Digest& digest);

private:
    void Reset();
    void Compress(const std::uint8_t* block);

    std::array<std::uint32_t, 8> state_{};
    std::array<std::uint8_t, 64> block_{};
    std::size_t blockUsed_ = 0;
    std::uint64_t totalBytes_ = 0;
};

}  // namespace qm::server
