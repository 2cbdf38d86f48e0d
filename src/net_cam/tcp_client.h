#pragma once
// Blocking TCP for the network-camera clients: an owned socket, a bounded
// connect to "host:port", and sends and receives bounded by the socket's time
// limits. tcp_client.cpp reads the address; the system calls are in
// tcp_client_posix.cpp and tcp_client_windows.cpp.
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace glimmet::net_cam {

// An owned socket (a descriptor on Linux, a SOCKET on Windows), closed when it
// goes out of scope.
class Socket {
 public:
  static constexpr std::intptr_t NONE = -1;
  explicit Socket(std::intptr_t handle = NONE) : handle_(handle) {}
  ~Socket() {
    if (handle_ != NONE) close(handle_);
  }
  Socket(Socket&& other) noexcept : handle_(std::exchange(other.handle_, NONE)) {}
  Socket& operator=(Socket&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  bool valid() const { return handle_ != NONE; }
  std::intptr_t native() const { return handle_; }
  // The descriptor, for the code that runs on Linux only (discovery).
  int fd() const { return static_cast<int>(handle_); }

 private:
  static void close(std::intptr_t handle);
  std::intptr_t handle_;
};

// Connects to the socket address "host:port": a literal IPv4 "a.b.c.d:p" or
// IPv6 "[x::y]:p" as is, otherwise the host name looked up through the system
// resolver (no default port). Every address is tried in order, each attempt
// bounded by `limit`; the failure is the system's text of the last one (or of
// the lookup). The socket is kept from children and is blocking.
Result<Socket> tcp_connect(const std::string& authority, std::chrono::milliseconds limit);

// How a send or receive failed: the time limit passed, or the system's text.
struct IoFailure {
  bool timed_out = false;
  std::string text;
};

// Bounds every later send and receive on `socket` by `limit` (a failure to
// set it is ignored: the socket works without it).
void set_time_limits(const Socket& socket, std::chrono::seconds limit);
// Bounds the later receives on `socket` alone by `limit` (at least 1 ms).
void set_receive_limit(const Socket& socket, std::chrono::milliseconds limit);
// Sends all of `bytes`.
std::expected<void, IoFailure> send_all(const Socket& socket, std::string_view bytes);
// Receives up to `size` bytes; 0 when the peer closed the connection.
std::expected<std::size_t, IoFailure> receive(const Socket& socket, char* data, std::size_t size);

// --- for tcp_client.cpp: the system's half of tcp_connect ---

// Connects to `host` (an IPv6 literal without its brackets when `ipv6_literal`)
// on `port`, as tcp_connect describes.
Result<Socket> connect_host(const std::string& host, bool ipv6_literal, std::uint16_t port,
                            std::chrono::milliseconds limit);

}  // namespace glimmet::net_cam
