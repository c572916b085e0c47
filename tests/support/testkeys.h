#pragma once
// The keys the tests' stations and servers seal their datagrams with. A test that shows
// "key none" or a refusal says so; every other description names one of these.
#include <string>

#include "host/datagramseal.h"

// The words that end a connection or server line with the test key, as a literal for
// descriptions written as one: "connection 3 ADMIN 127.0.0.1:4003" QM_TEST_KEY "\n".
#define QM_TEST_KEY " key 5eb1d0c0ffee0123456789abcdef00112233445566778899aabbccddeeff4b3d"

namespace qm::testing {

inline constexpr const char* kTestKeyText = &QM_TEST_KEY[5];
inline constexpr const char* kOtherTestKeyText = "0f1e2d3c4b5a69788796a5b4c3d2e1f00112233445566778899aabbccddeeff0";

inline host::SealKey TestKey() { return *host::ParseSealKey(kTestKeyText); }
inline host::SealKey OtherTestKey() { return *host::ParseSealKey(kOtherTestKeyText); }

// The words that end a connection or server line with the test key.
inline std::string TestKeyWords() { return std::string(" key ") + kTestKeyText; }

}  // namespace qm::testing
