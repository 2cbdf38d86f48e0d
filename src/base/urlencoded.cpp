#include "base/urlencoded.h"

#include "base/text.h"

namespace glimmet {
namespace {

// Form decoding: "+" is a space, then %XX is its byte.
std::string decode(std::string_view s) {
  std::string spaced(s);
  for (char& c : spaced)
    if (c == '+') c = ' ';
  return percent_decode(spaced);
}

}  // namespace

Result<FormPairs> parse_urlencoded(std::string_view text) {
  FormPairs pairs;
  while (!text.empty()) {
    auto amp = text.find('&');
    std::string_view piece = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (piece.empty()) continue;
    auto eq = piece.find('=');
    std::string key = decode(piece.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string() : decode(piece.substr(eq + 1));
    pairs.emplace_back(std::move(key), std::move(value));
  }
  return pairs;
}

Result<std::optional<std::string>> form_optional(const FormPairs& pairs, std::string_view name) {
  std::optional<std::string> found;
  for (const auto& [k, v] : pairs) {
    if (k != name) continue;
    if (found) return fail("duplicate field `" + std::string(name) + "`");
    found = v;
  }
  // Only members a record names are checked: a parameter it ignores (the
  // page's cache-busting nonce) may hold any bytes.
  if (found && !is_valid_utf8(*found)) return fail("invalid UTF-8 in `" + std::string(name) + "`");
  return found;
}

Result<std::string> form_required(const FormPairs& pairs, std::string_view name) {
  auto v = form_optional(pairs, name);
  if (!v) return fail(v.error());
  if (!*v) return fail("missing field `" + std::string(name) + "`");
  return std::move(**v);
}

Result<std::optional<std::uint32_t>> form_optional_u32(const FormPairs& pairs, std::string_view name) {
  auto v = form_optional(pairs, name);
  if (!v) return fail(v.error());
  if (!*v) return std::optional<std::uint32_t>{};
  // Digits only, at most 4294967295; a leading "+" is accepted as integer parsers do.
  auto n = parse_unsigned(**v, 0xFFFFFFFFull);
  if (!n) return fail(std::string(name) + ": invalid digit found in string or number too large to fit in u32");
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(*n));
}

}  // namespace glimmet
