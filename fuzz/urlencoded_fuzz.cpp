// The query and form decoder on arbitrary text, then the member readers on
// every name it produced. Whatever decodes must survive percent-encoding and
// decoding again unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/urlencoded.h"

using namespace glimmet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto pairs = parse_urlencoded(text);
  if (!pairs) return 0;

  std::string encoded;
  for (const auto& [name, value] : *pairs) {
    (void)form_optional(*pairs, name);
    (void)form_required(*pairs, name);
    (void)form_optional_u32(*pairs, name);
    if (name.empty()) continue;  // "=x" pieces keep an empty name, which re-encodes to nothing
    if (!encoded.empty()) encoded += '&';
    encoded += percent_encode(name) + "=" + percent_encode(value);
  }
  (void)form_optional_u32(*pairs, "width");

  auto again = parse_urlencoded(encoded);
  if (!again) std::abort();
  FormPairs named;
  for (const auto& pair : *pairs)
    if (!pair.first.empty()) named.push_back(pair);
  if (*again != named) std::abort();
  return 0;
}
