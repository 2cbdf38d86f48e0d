#pragma once
// Fills "{}" placeholders in a message, left to right (g++ 12 has no
// <format>). Arguments are text or integers.
#include <concepts>
#include <string>
#include <string_view>

namespace glimmet::camera {

namespace detail {
inline std::string piece(std::string_view text) { return std::string(text); }
inline std::string piece(const char* text) { return text; }
inline std::string piece(const std::string& text) { return text; }
template <std::integral T>
std::string piece(T value) {
  return std::to_string(value);
}
}  // namespace detail

template <class... Args>
std::string format_message(std::string_view pattern, const Args&... args) {
  std::string out;
  auto next = [&](const std::string& value) {
    std::size_t at = pattern.find("{}");
    if (at == std::string_view::npos) return;
    out.append(pattern.substr(0, at));
    out += value;
    pattern.remove_prefix(at + 2);
  };
  (next(detail::piece(args)), ...);
  out.append(pattern);
  return out;
}

}  // namespace glimmet::camera
