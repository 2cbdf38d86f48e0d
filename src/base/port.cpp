#include "base/port.h"

#include "base/os.h"
#include "base/text.h"

namespace glimmet {

std::uint16_t port_from_text(const char* text) {
  if (!text) return DEFAULT_CONTROL_PORT;
  auto port = parse_unsigned(text, 65535);
  return port ? static_cast<std::uint16_t>(*port) : DEFAULT_CONTROL_PORT;
}

std::uint16_t control_port() {
  auto text = os::env_text("GLIMMET_PORT");
  return port_from_text(text ? text->c_str() : nullptr);
}

std::optional<std::uint16_t> command_port(const std::optional<std::string>& port_option) {
  if (!port_option) return control_port();
  auto port = parse_unsigned(*port_option, 65535);
  if (!port) return std::nullopt;
  return static_cast<std::uint16_t>(*port);
}

}  // namespace glimmet
