#pragma once
// SHA-256 of a byte stream, fed in pieces: the integrity files keep one digest per file.
// The digest itself is libcrypto's.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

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
    struct FreeContext {
        void operator()(evp_md_ctx_st* context) const;
    };
    void Reset();

    std::unique_ptr<evp_md_ctx_st, FreeContext> context_;
};

}  // namespace qm::server
