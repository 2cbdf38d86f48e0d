#include "base/camera_url.h"

#include <algorithm>

#include "base/redact.h"
#include "base/text.h"

namespace glimmet {

std::optional<std::string> url_control_refusal(std::string_view url) {
  bool control = std::any_of(url.begin(), url.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
  if (!control) return std::nullopt;
  std::string sentence = "'";
  sentence += escape_controls(redact_password(url));
  sentence += "' is not a camera URL — it holds a control character (shown here as \\xNN)";
  return sentence;
}

std::string encode_spaces(std::string_view url) {
  std::string out;
  out.reserve(url.size());
  for (char c : url) {
    if (c == ' ')
      out += "%20";
    else
      out += c;
  }
  return out;
}

}  // namespace glimmet
