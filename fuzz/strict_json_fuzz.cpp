// The strict JSON reader on arbitrary text, as the stored files and request
// bodies reach it: parse, then every typed member reader and both records.
// A record that reads must write back to text that reads as the same record.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/strict_json.h"
#include "state/settings.h"

using namespace glimmet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto settings = parse_settings_text(text)) {
    auto again = parse_settings_text(settings_file_text(*settings));
    if (!again || *again != *settings) std::abort();
  }
  if (auto store = parse_store_text(text)) {
    auto again = parse_store_text(store_file_text(*store));
    if (!again || *again != *store) std::abort();
  }

  auto value = json_read::parse(text);
  if (!value) return 0;
  (void)settings_from_json(*value);
  (void)store_from_json(*value);
  (void)source_from_json(*value);
  if (!json_read::expect_object(*value)) return 0;
  // Request bodies: the member readers, each with and without null allowed.
  for (const char* name : {"device", "width", "height", "name", "url", "focus", "x"}) {
    for (auto null : {json_read::Null::Absent, json_read::Null::Invalid}) {
      (void)json_read::optional_string(*value, name, null);
      (void)json_read::optional_u32(*value, name, null);
      (void)json_read::optional_i64(*value, name, null);
      (void)json_read::optional_bool(*value, name, null);
    }
    (void)json_read::required_string(*value, name);
    (void)json_read::required_i64(*value, name);
  }
  return 0;
}
