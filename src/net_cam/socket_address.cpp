#include "net_cam/socket_address.h"

#include <cstring>

namespace glimmet::net_cam {

Result<std::vector<Address>> resolve(const std::string& host, bool ipv6_literal, std::uint16_t port) {
  Address literal;
  if (ipv6_literal) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&literal.storage);
    if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) != 1) return fail("invalid IPv6 socket address");
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    literal.length = sizeof(sockaddr_in6);
    return std::vector<Address>{literal};
  }
  auto* v4 = reinterpret_cast<sockaddr_in*>(&literal.storage);
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    literal.length = sizeof(sockaddr_in);
    return std::vector<Address>{literal};
  }

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  if (int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) return fail(lookup_error_text(rc));
  std::vector<Address> addresses;
  for (addrinfo* a = found; a; a = a->ai_next) {
    Address address;
    std::memcpy(&address.storage, a->ai_addr, a->ai_addrlen);
    address.length = static_cast<socklen_t>(a->ai_addrlen);
    addresses.push_back(address);
  }
  freeaddrinfo(found);
  if (addresses.empty()) return fail("the name resolved to no address");
  return addresses;
}

}  // namespace glimmet::net_cam
