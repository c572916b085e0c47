/*
 * Wraps one libcrypto digest context: pieces fed through Update come out of Final as 32 bytes, and
 * the context is then initialised again, so one object can serve for several digests in turn.
 */
#include "server/base/sha256.h"

#include <openssl/evp.h>

#include <new>

namespace qm::server {

void Sha256::FreeContext::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
    if (!context_) throw std::bad_alloc();
    Reset();
}

void Sha256::Reset() {
    if (EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
}

void Sha256::Update(const std::uint8_t* data, std::size_t size) {
    if (size > 0) EVP_DigestUpdate(context_.get(), data, size);
}

Sha256::Digest Sha256::Final() {
    Digest digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_.get(), digest.data(), &length);
    Reset();
    return digest;
}

Sha256::Digest Sha256::Of(std::string_view data) {
    Sha256 hash;
    hash.Update(data);
    return hash.Final();
}

std::string Sha256::Hex(const Digest& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t b : digest) {
        // The high half goes first, so byte 0x3F gives "3f" and a digest gives 64 characters.
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}

}  // namespace qm::server
