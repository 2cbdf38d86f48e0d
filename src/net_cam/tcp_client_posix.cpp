// The system calls of tcp_client.h on Linux.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "net_cam/socket_address.h"
#include "net_cam/tcp_client.h"

namespace glimmet::net_cam {

std::string lookup_error_text(int code) {
  return code == EAI_SYSTEM ? std::strerror(errno) : std::string(gai_strerror(code));
}

namespace {

std::string system_text(int error) { return std::strerror(error); }

Result<Socket> connect_bounded(const Address& address, std::chrono::milliseconds limit) {
  Socket socket(::socket(address.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket.valid()) return fail(system_text(errno));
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

void Socket::close(std::intptr_t handle) { ::close(static_cast<int>(handle)); }

Result<Socket> connect_host(const std::string& host, bool ipv6_literal, std::uint16_t port,
                            std::chrono::milliseconds limit) {
  auto addresses = resolve(host, ipv6_literal, port);
  if (!addresses) return fail(addresses.error());
  std::string last_error;
  for (const Address& address : *addresses) {
    auto socket = connect_bounded(address, limit);
    if (socket) return socket;
    last_error = socket.error();
  }
  return fail(last_error);
}

void set_time_limits(const Socket& socket, std::chrono::seconds limit) {
  timeval time{};
  time.tv_sec = limit.count();
  (void)setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &time, sizeof(time));
  (void)setsockopt(socket.fd(), SOL_SOCKET, SO_SNDTIMEO, &time, sizeof(time));
}

void set_receive_limit(const Socket& socket, std::chrono::milliseconds limit) {
  auto ms = std::max<std::chrono::milliseconds::rep>(limit.count(), 1);
  timeval time{};
  time.tv_sec = ms / 1000;
  time.tv_usec = (ms % 1000) * 1000;
  (void)setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &time, sizeof(time));
}

std::expected<void, IoFailure> send_all(const Socket& socket, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(socket.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return std::unexpected(IoFailure{true, {}});
      return std::unexpected(IoFailure{false, system_text(errno)});
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<std::size_t, IoFailure> receive(const Socket& socket, char* data, std::size_t size) {
  for (;;) {
    ssize_t n = ::recv(socket.fd(), data, size, 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::unexpected(IoFailure{true, {}});
    return std::unexpected(IoFailure{false, system_text(errno)});
  }
}

}  // namespace glimmet::net_cam
