#include "net_cam/tcp_client.h"

#include <optional>
#include <string_view>

namespace glimmet::net_cam {
namespace {

std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

Result<Socket> tcp_connect(const std::string& authority, std::chrono::milliseconds limit) {
  auto colon = authority.rfind(':');
  if (colon == std::string::npos) return fail("invalid socket address (expected host:port)");
  std::string host = authority.substr(0, colon);
  auto port = parse_port(std::string_view(authority).substr(colon + 1));
  if (!port) return fail("invalid port value");
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    return connect_host(host.substr(1, host.size() - 2), true, *port, limit);
  return connect_host(host, false, *port, limit);
}

}  // namespace glimmet::net_cam
