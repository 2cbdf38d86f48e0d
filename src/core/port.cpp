/*
 * Reads the control port from GLIMMET_PORT; unset, or text that parse_unsigned refuses with its
 * 65535 cap, gives the default port.
 */
#include "core/port.h"

#include <cstdlib>

#include "base/text.h"

namespace glimmet {

std::uint16_t port_from_text(const char* text) {
  if (!text) return DEFAULT_CONTROL_PORT;
  auto port = parse_unsigned(text, 65535);
  return port ? static_cast<std::uint16_t>(*port) : DEFAULT_CONTROL_PORT;
}

std::uint16_t control_port() { return port_from_text(std::getenv("GLIMMET_PORT")); }

}  // namespace glimmet
