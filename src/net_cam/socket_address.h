#pragma once
// The socket addresses of tcp_client_posix.cpp and tcp_client_windows.cpp:
// the one place that picks the system's socket headers, and the name lookup
// both systems share (the BSD calls Winsock has too).
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace glimmet::net_cam {

struct Address {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

// `host` (an IPv6 literal without its brackets when `ipv6_literal`) on `port`:
// a literal as is, a name through the system resolver, every address in its
// order. On Windows, Winsock must have been started.
Result<std::vector<Address>> resolve(const std::string& host, bool ipv6_literal, std::uint16_t port);

// The system's words for a failed getaddrinfo (per system).
std::string lookup_error_text(int code);

}  // namespace glimmet::net_cam
