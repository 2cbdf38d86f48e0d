#pragma once
// Strict JSON reading shared by the stored files and the request bodies:
// duplicate member names, a byte-order mark and trailing text are faults, and
// typed member readers word their faults the same way everywhere.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace glimmet::json_read {

using Json = nlohmann::json;

enum class Fault { Syntax, Shape };

struct ParseError {
  Fault fault;          // Syntax: not JSON at all; Shape: JSON, but a member repeats
  std::string message;  // the parser's description of the fault
};

// Deepest nesting of arrays and objects a text may have.
inline constexpr std::size_t MAX_DEPTH = 64;

// The faults found without parsing: a NUL byte anywhere, or nesting deeper than
// MAX_DEPTH. Cheap on any size of input; nullopt when neither is there.
std::optional<std::string> check_limits(std::string_view text);

// Parses the whole text as one JSON value. A member named twice in one object,
// a leading byte-order mark, or anything but white space after the value is a fault.
std::expected<Json, ParseError> parse(std::string_view text);

// How a JSON null in an optional member is read.
enum class Null { Absent, Invalid };

// Typed readers of one member of a JSON object. Errors read like
// "missing field `name`" or "invalid type: string \"x\", expected u32".
Result<std::optional<std::string>> optional_string(const Json& object, const char* name,
                                                   Null null = Null::Absent);
Result<std::optional<std::uint32_t>> optional_u32(const Json& object, const char* name,
                                                  Null null = Null::Absent);
Result<std::optional<std::int64_t>> optional_i64(const Json& object, const char* name,
                                                 Null null = Null::Absent);
Result<std::optional<bool>> optional_bool(const Json& object, const char* name,
                                          Null null = Null::Absent);
Result<std::string> required_string(const Json& object, const char* name);
Result<std::int64_t> required_i64(const Json& object, const char* name);

// "invalid type: null, expected a map" unless `value` is an object.
Status expect_object(const Json& value);

}  // namespace glimmet::json_read
