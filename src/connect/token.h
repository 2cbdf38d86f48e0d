#pragma once
// The pairing token: the secret that every request that changes something on
// the pairing server carries.
#include <string>
#include <string_view>

#include "base/result.h"

namespace glimmet::connect {

// 16 bytes from the operating system's CSPRNG as 32 lower-case hex digits.
Result<std::string> make_pairing_token();

// Exact byte equality of the whole text, in time that does not depend on where
// the texts differ (only on the length of the expected token).
bool tokens_equal(std::string_view given, std::string_view expected);

}  // namespace glimmet::connect
