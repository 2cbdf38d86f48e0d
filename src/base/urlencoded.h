#pragma once
// application/x-www-form-urlencoded decoding, used for query strings and form
// bodies: "+" is a space, %XX a byte, and the result must be UTF-8.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/text.h"  // percent_encode

namespace glimmet {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// Splits at "&" and "=" and decodes both sides; empty pieces are skipped.
// Bytes are kept as decoded: UTF-8 is checked only for the members read
// through form_optional and form_required.
Result<FormPairs> parse_urlencoded(std::string_view text);

// Members of a decoded form or query. A member given twice is
// "duplicate field `{}`", a missing required one "missing field `{}`".
Result<std::optional<std::string>> form_optional(const FormPairs& pairs, std::string_view name);
Result<std::string> form_required(const FormPairs& pairs, std::string_view name);
// An optional unsigned 32-bit decimal member.
Result<std::optional<std::uint32_t>> form_optional_u32(const FormPairs& pairs, std::string_view name);

}  // namespace glimmet
