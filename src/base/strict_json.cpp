#include "base/strict_json.h"

#include <limits>
#include <set>
#include <vector>

namespace glimmet::json_read {
namespace {

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer: return "integer `" + v.dump() + "`";
    case Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case Json::value_t::string: return "string " + v.dump();
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_type(const Json& v, const char* expected) {
  return "invalid type: " + describe(v) + ", expected " + expected;
}

// Looks the member up; the caller has already checked that `object` is an object.
const Json* member(const Json& object, const char* name) {
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

template <class T, class Read>
Result<std::optional<T>> optional_member(const Json& object, const char* name, Null null, Read read) {
  const Json* v = member(object, name);
  if (!v) return std::optional<T>{};
  if (v->is_null() && null == Null::Absent) return std::optional<T>{};
  auto r = read(*v);
  if (!r) return fail(r.error());
  return std::optional<T>(std::move(*r));
}

Result<std::string> read_string(const Json& v) {
  if (!v.is_string()) return fail(invalid_type(v, "a string"));
  return v.get<std::string>();
}

Result<std::uint32_t> read_u32(const Json& v) {
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > std::numeric_limits<std::uint32_t>::max())
      return fail("invalid value: integer `" + v.dump() + "`, expected u32");
    return static_cast<std::uint32_t>(n);
  }
  if (v.is_number_integer()) return fail("invalid value: integer `" + v.dump() + "`, expected u32");
  return fail(invalid_type(v, "u32"));
}

Result<std::int64_t> read_i64(const Json& v) {
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return fail("invalid value: integer `" + v.dump() + "`, expected i64");
    return static_cast<std::int64_t>(n);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return fail(invalid_type(v, "i64"));
}

Result<bool> read_bool(const Json& v) {
  if (!v.is_boolean()) return fail(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

std::string at(std::size_t line, std::size_t column) {
  return " at line " + std::to_string(line) + ", column " + std::to_string(column);
}

}  // namespace

std::optional<std::string> check_limits(std::string_view text) {
  std::size_t depth = 0, line = 1, column = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    ++column;
    if (c == '\0') return "unexpected NUL byte" + at(line, column);
    if (c == '\n') ++line, column = 0;
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > MAX_DEPTH) return "nesting deeper than " + std::to_string(MAX_DEPTH) + " levels" + at(line, column);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::nullopt;
}

std::expected<Json, ParseError> parse(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF"))
    return std::unexpected(ParseError{Fault::Syntax, "expected value at line 1 column 1"});
  // Checked before the parser runs: it would take a NUL for the end of the
  // input, and it builds every level of a deeply nested text before failing.
  if (auto limit = check_limits(text)) return std::unexpected(ParseError{Fault::Syntax, std::move(*limit)});
  // One set of member names per open object; a repeated name is remembered and
  // reported after parsing, since the parser callback cannot stop the parse.
  std::vector<std::set<std::string>> open;
  std::optional<std::string> duplicate;
  auto watch = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start: open.emplace_back(); break;
      case Json::parse_event_t::object_end:
        if (!open.empty()) open.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!open.empty() && !open.back().insert(parsed.get<std::string>()).second && !duplicate)
          duplicate = parsed.get<std::string>();
        break;
      default: break;
    }
    return true;
  };
  Json value;
  try {
    value = Json::parse(text.begin(), text.end(), watch);
  } catch (const Json::parse_error& e) {
    std::string what = e.what();
    // "[json.exception.parse_error.101] parse error at line 1, column 2: ..." -> keep the description
    if (auto p = what.find("] "); p != std::string::npos) what = what.substr(p + 2);
    return std::unexpected(ParseError{Fault::Syntax, what});
  } catch (const Json::out_of_range&) {
    // A number beyond what a double holds (1e400, thousands of digits).
    return std::unexpected(ParseError{Fault::Syntax, "number out of range"});
  } catch (const Json::exception&) {
    return std::unexpected(ParseError{Fault::Syntax, "invalid JSON"});
  }
  if (duplicate) return std::unexpected(ParseError{Fault::Shape, "duplicate field `" + *duplicate + "`"});
  return value;
}

Status expect_object(const Json& value) {
  if (!value.is_object()) return fail(invalid_type(value, "a map"));
  return {};
}

Result<std::optional<std::string>> optional_string(const Json& o, const char* name, Null null) {
  return optional_member<std::string>(o, name, null, read_string);
}
Result<std::optional<std::uint32_t>> optional_u32(const Json& o, const char* name, Null null) {
  return optional_member<std::uint32_t>(o, name, null, read_u32);
}
Result<std::optional<std::int64_t>> optional_i64(const Json& o, const char* name, Null null) {
  return optional_member<std::int64_t>(o, name, null, read_i64);
}
Result<std::optional<bool>> optional_bool(const Json& o, const char* name, Null null) {
  return optional_member<bool>(o, name, null, read_bool);
}

Result<std::string> required_string(const Json& o, const char* name) {
  const Json* v = member(o, name);
  if (!v) return fail(std::string("missing field `") + name + "`");
  return read_string(*v);
}

Result<std::int64_t> required_i64(const Json& o, const char* name) {
  const Json* v = member(o, name);
  if (!v) return fail(std::string("missing field `") + name + "`");
  return read_i64(*v);
}

}  // namespace glimmet::json_read
