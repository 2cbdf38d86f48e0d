#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace glimmet {

inline constexpr std::uint16_t DEFAULT_CONTROL_PORT = 7777;

// The control-plane port: GLIMMET_PORT when it is an unsigned 16-bit decimal
// (optional leading "+", digits only), else 7777. Read afresh on every call.
std::uint16_t control_port();

// The same rule applied to a given text (nothing when the variable is unset).
std::uint16_t port_from_text(const char* text);

// The port a client talks to: `--port` when given, else control_port().
// Nothing when the --port text is not a number from 0 to 65535.
std::optional<std::uint16_t> command_port(const std::optional<std::string>& port_option);

}  // namespace glimmet
