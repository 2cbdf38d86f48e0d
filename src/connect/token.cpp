/*
 * Makes pairing tokens from 16 system random bytes, and compares a presented token through
 * OpenSSL's constant-time comparison after a length check, so the time depends only on the length.
 */
#include "connect/token.h"

#include <openssl/crypto.h>

#include "base/os.h"

namespace glimmet::connect {

Result<std::string> make_pairing_token() {
  unsigned char bytes[16];
  if (auto filled = os::random_bytes(bytes); !filled)
    return fail("read the system's random source: " + filled.error());
  static const char* const HEX = "0123456789abcdef";
  std::string token;
  token.reserve(32);
  for (unsigned char b : bytes) {
    // High nibble first: byte 0xA7 gives "a7", so the 16 bytes fill the 32 reserved characters.
    token += HEX[b >> 4];
    token += HEX[b & 15];
  }
  return token;
}

bool tokens_equal(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size()) return false;
  if (expected.empty()) return true;
  return CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

}  // namespace glimmet::connect
