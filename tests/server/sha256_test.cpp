/*
 * Checks Sha256 against standard digests, one-shot and through repeated Update calls closed by
 * Final.
 */
#include "server/base/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace qm::server {
namespace {

TEST(Sha256, GivesTheStandardDigests) {
    EXPECT_EQ(Sha256::Hex(Sha256::Of("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256::Hex(Sha256::Of("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // These 56 bytes leave no room for the padding's length field, forcing a second 64-byte block.
    EXPECT_EQ(Sha256::Hex(Sha256::Of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Sha256, MillionAsFedInUnevenPiecesGiveTheStandardDigest) {
    Sha256 hash;
    const std::string piece(997, 'a');
    std::size_t fed = 0;
    while (fed + piece.size() <= 1000000) {
        hash.Update(piece);
        fed += piece.size();
    }
    // 1003 pieces make 999991 bytes, so 9 remain; 997 is no multiple of 64, so pieces straddle
    // block boundaries.
    hash.Update(std::string(1000000 - fed, 'a'));
    EXPECT_EQ(Sha256::Hex(hash.Final()), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

}  // namespace
}  // namespace qm::server
