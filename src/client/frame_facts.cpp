#include "client/frame_facts.h"

#include <cstdio>
#include <ctime>

#include "base/text.h"

namespace glimmet::client {

std::string header_safe(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      out += escaped;
    }
  }
  return out;
}

std::string rfc3339_ms(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  auto ms = floor<milliseconds>(when);
  auto day = floor<days>(ms);
  year_month_day date{day};
  hh_mm_ss time{ms - day};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
  return text;
}

std::vector<std::pair<std::string, std::string>> fact_headers(const FrameFacts& facts) {
  std::vector<std::pair<std::string, std::string>> headers;
  auto add = [&](const char* name, const std::string& value) {
    if (!value.empty()) headers.emplace_back(name, value);
  };
  add(DEVICE_HEADER, facts.device);
  add(KIND_HEADER, facts.kind);
  add(CAPTURED_AT_HEADER, facts.captured_at);
  if (facts.age_ms) add(AGE_HEADER, std::to_string(*facts.age_ms));
  add(MODE_HEADER, facts.mode);
  add(FOCUS_HEADER, facts.focus);
  return headers;
}

void read_fact_header(FrameFacts& facts, std::string_view name, std::string_view value) {
  std::string key = ascii_lower(name);
  std::string text(trim_ascii(value));
  if (key == ascii_lower(DEVICE_HEADER)) facts.device = text;
  else if (key == ascii_lower(KIND_HEADER)) facts.kind = text;
  else if (key == ascii_lower(CAPTURED_AT_HEADER)) facts.captured_at = text;
  else if (key == ascii_lower(MODE_HEADER)) facts.mode = text;
  else if (key == ascii_lower(FOCUS_HEADER)) facts.focus = text;
  else if (key == ascii_lower(AGE_HEADER)) {
    if (auto age = parse_unsigned(text, INT64_MAX)) facts.age_ms = static_cast<std::int64_t>(*age);
  }
}

nlohmann::json to_json(const FrameFacts& facts) {
  nlohmann::json out = nlohmann::json::object();
  auto add = [&](const char* name, const std::string& value) {
    if (!value.empty()) out[name] = value;
  };
  add("device", facts.device);
  add("kind", facts.kind);
  add("capturedAt", facts.captured_at);
  if (facts.age_ms) out["ageMs"] = *facts.age_ms;
  add("mode", facts.mode);
  add("focus", facts.focus);
  return out;
}

std::string facts_text(const FrameFacts& facts) {
  std::string text = facts.kind;
  auto add = [&](const std::string& part) {
    if (part.empty()) return;
    if (!text.empty()) text += ", ";
    text += part;
  };
  add(facts.mode);
  if (!facts.focus.empty()) add("focus " + facts.focus);
  if (!facts.captured_at.empty()) add("captured " + facts.captured_at);
  if (facts.age_ms && *facts.age_ms > 1000) {
    char age[48];
    std::snprintf(age, sizeof age, "%.1f s old", static_cast<double>(*facts.age_ms) / 1000.0);
    add(age);
  }
  return text;
}

}  // namespace glimmet::client
