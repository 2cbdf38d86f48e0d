#include "net_cam/tcp_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

namespace glimmet::net_cam {
namespace {

std::string system_text(int error) { return std::strerror(error); }

struct Address {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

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

// The addresses of "host:port": a literal IPv4 "a.b.c.d:p" or IPv6 "[x::y]:p"
// socket address as is, otherwise a resolver lookup of the host name. There is
// no default port.
Result<std::vector<Address>> resolve(const std::string& authority) {
  auto colon = authority.rfind(':');
  if (colon == std::string::npos) return fail("invalid socket address (expected host:port)");
  std::string host = authority.substr(0, colon);
  auto port = parse_port(std::string_view(authority).substr(colon + 1));
  if (!port) return fail("invalid port value");

  Address literal;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&literal.storage);
    if (inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6->sin6_addr) != 1)
      return fail("invalid IPv6 socket address");
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(*port);
    literal.length = sizeof(sockaddr_in6);
    return std::vector<Address>{literal};
  }
  auto* v4 = reinterpret_cast<sockaddr_in*>(&literal.storage);
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(*port);
    literal.length = sizeof(sockaddr_in);
    return std::vector<Address>{literal};
  }

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string service = std::to_string(*port);
  if (int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0)
    return fail(rc == EAI_SYSTEM ? system_text(errno) : std::string(gai_strerror(rc)));
  std::vector<Address> addresses;
  for (addrinfo* a = found; a; a = a->ai_next) {
    Address address;
    std::memcpy(&address.storage, a->ai_addr, a->ai_addrlen);
    address.length = a->ai_addrlen;
    addresses.push_back(address);
  }
  freeaddrinfo(found);
  if (addresses.empty()) return fail("the name resolved to no address");
  return addresses;
}

Result<Socket> connect_bounded(const Address& address, std::chrono::milliseconds limit) {
  Socket socket(::socket(address.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (socket.fd() < 0) return fail(system_text(errno));
  if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0) {
    if (errno != EINPROGRESS) return fail(system_text(errno));
    pollfd waiting{socket.fd(), POLLOUT, 0};
    int ready;
    do {
      ready = ::poll(&waiting, 1, static_cast<int>(limit.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return fail(system_text(errno));
    if (ready == 0) return fail("connection timed out after " + std::to_string(limit.count() / 1000) + "s");
    int error = 0;
    socklen_t length = sizeof(error);
    if (getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return fail(system_text(errno));
    if (error != 0) return fail(system_text(error));
  }
  int flags = fcntl(socket.fd(), F_GETFL);
  if (flags < 0 || fcntl(socket.fd(), F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(system_text(errno));
  return socket;
}

}  // namespace

Result<Socket> tcp_connect(const std::string& authority, std::chrono::milliseconds limit) {
  auto addresses = resolve(authority);
  if (!addresses) return fail(addresses.error());
  std::string last_error;
  for (const Address& address : *addresses) {
    auto socket = connect_bounded(address, limit);
    if (socket) return socket;
    last_error = socket.error();
  }
  return fail(last_error);
}

}  // namespace glimmet::net_cam
