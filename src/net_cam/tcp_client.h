#pragma once
// Blocking TCP for the network-camera clients: an owned descriptor and a
// bounded connect to "host:port".
#include <chrono>
#include <string>
#include <unistd.h>

#include <utility>

#include "base/result.h"

namespace glimmet::net_cam {

// An owned socket descriptor, closed when it goes out of scope.
class Socket {
 public:
  explicit Socket(int fd = -1) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket& operator=(Socket&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Connects to the socket address "host:port": a literal IPv4 "a.b.c.d:p" or
// IPv6 "[x::y]:p" as is, otherwise the host name looked up through the system
// resolver (no default port). Every address is tried in order, each attempt
// bounded by `limit`; the failure is the system's text of the last one (or of
// the lookup). The descriptor is close-on-exec and blocking.
Result<Socket> tcp_connect(const std::string& authority, std::chrono::milliseconds limit);

}  // namespace glimmet::net_cam
