// The system calls of tcp_client.h on Windows (Winsock).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstring>
#include <system_error>
#include <vector>

#include "base/os.h"
#include "net_cam/socket_address.h"
#include "net_cam/tcp_client.h"

namespace glimmet::net_cam {

// Turns a system error code into readable text through the platform's error_text; system_text
// below does the same for the calls made in this file.
std::string lookup_error_text(int code) { return os::error_text(std::error_code(code, std::system_category())); }

namespace {

std::string system_text(int error) { return os::error_text(std::error_code(error, std::system_category())); }

// Winsock must be started once per process before any other call.
void start_winsock() {
  // The function-local static runs WSAStartup exactly once, even when several threads make their
  // first call together; its outcome is kept only to run the lambda once, and a failed start is
  // not retried.
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}

// Connects to one resolved address within `limit`: the socket is made non-blocking so connect
// returns at once, WSAPoll waits up to the limit for the handshake, SO_ERROR gives its result, and
// the socket is put back into blocking mode for send_all and receive.
Result<Socket> connect_bounded(const Address& address, std::chrono::milliseconds limit) {
  // Not inheritable: a child process must never hold a camera connection open.
  SOCKET s = ::WSASocketW(address.storage.ss_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return fail(system_text(::WSAGetLastError()));
  Socket socket(static_cast<std::intptr_t>(s));
  u_long nonblocking = 1;
  if (::ioctlsocket(s, FIONBIO, &nonblocking) != 0) return fail(system_text(::WSAGetLastError()));
  if (::connect(s, reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0) {
    int error = ::WSAGetLastError();
    // A non-blocking connect that is still in progress reports WSAEWOULDBLOCK; any other error
    // fails this address at once.
    if (error != WSAEWOULDBLOCK) return fail(system_text(error));
    WSAPOLLFD waiting{s, POLLOUT, 0};
    // POLLOUT is signalled when the connect completes, whether it succeeded or failed, so the
    // outcome is read separately below.
    int ready = ::WSAPoll(&waiting, 1, static_cast<int>(limit.count()));
    if (ready < 0) return fail(system_text(::WSAGetLastError()));
    // Whole seconds are truncated in the message: a limit of 2500 ms is reported as 2s.
    if (ready == 0) return fail("connection timed out after " + std::to_string(limit.count() / 1000) + "s");
    // Writability alone does not mean success; SO_ERROR holds the connect's own result, such as a
    // refused connection.
    int so_error = 0;
    int length = sizeof(so_error);
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_error), &length) != 0)
      return fail(system_text(::WSAGetLastError()));
    if (so_error != 0) return fail(system_text(so_error));
  }
  // Back to blocking mode, so send and recv block, bounded only by the timeouts that
  // set_time_limits and set_receive_limit install.
  nonblocking = 0;
  if (::ioctlsocket(s, FIONBIO, &nonblocking) != 0) return fail(system_text(::WSAGetLastError()));
  return socket;
}

SOCKET handle_of(const Socket& socket) { return static_cast<SOCKET>(socket.native()); }

}  // namespace

void Socket::close(std::intptr_t handle) { ::closesocket(static_cast<SOCKET>(handle)); }

// Tries each resolved address in order, each with the full `limit`, so the total wait can reach
// the limit times the address count. Returns the first socket that connects; when every address
// fails, the last attempt's error is returned, and with no addresses the failure text is empty.
Result<Socket> connect_host(const std::string& host, bool ipv6_literal, std::uint16_t port,
                            std::chrono::milliseconds limit) {
  // Runs before resolve and before any socket is created, so the first call in the process
  // initialises Winsock.
  start_winsock();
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

// Winsock takes SO_RCVTIMEO and SO_SNDTIMEO as a DWORD of milliseconds, so 30 s becomes 30000; a
// failing setsockopt is ignored.
void set_time_limits(const Socket& socket, std::chrono::seconds limit) {
  DWORD milliseconds = static_cast<DWORD>(std::chrono::milliseconds(limit).count());
  auto value = reinterpret_cast<const char*>(&milliseconds);
  (void)::setsockopt(handle_of(socket), SOL_SOCKET, SO_RCVTIMEO, value, sizeof(milliseconds));
  (void)::setsockopt(handle_of(socket), SOL_SOCKET, SO_SNDTIMEO, value, sizeof(milliseconds));
}

void set_receive_limit(const Socket& socket, std::chrono::milliseconds limit) {
  // Clamped to at least 1 ms because Winsock treats a timeout of 0 as no timeout at all, so a zero
  // limit would otherwise make recv wait without bound.
  DWORD milliseconds = static_cast<DWORD>(std::max<std::chrono::milliseconds::rep>(limit.count(), 1));
  auto value = reinterpret_cast<const char*>(&milliseconds);
  (void)::setsockopt(handle_of(socket), SOL_SOCKET, SO_RCVTIMEO, value, sizeof(milliseconds));
}

std::expected<void, IoFailure> send_all(const Socket& socket, std::string_view bytes) {
  while (!bytes.empty()) {
    // send takes an int length, so at most 2^30 bytes go per call; a partial send only advances
    // the view, and the loop sends the rest.
    int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 1u << 30));
    int n = ::send(handle_of(socket), bytes.data(), chunk, 0);
    if (n == SOCKET_ERROR) {
      int error = ::WSAGetLastError();
      // A send timeout from SO_SNDTIMEO is flagged by true in IoFailure's first field with no
      // text; any other error carries the system's text.
      if (error == WSAETIMEDOUT) return std::unexpected(IoFailure{true, {}});
      return std::unexpected(IoFailure{false, system_text(error)});
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<std::size_t, IoFailure> receive(const Socket& socket, char* data, std::size_t size) {
  // Returns the count recv reports, where 0 means the peer closed the connection; the size is
  // capped at 2^30 so it fits recv's int parameter.
  int n = ::recv(handle_of(socket), data, static_cast<int>(std::min<std::size_t>(size, 1u << 30)), 0);
  if (n != SOCKET_ERROR) return static_cast<std::size_t>(n);
  int error = ::WSAGetLastError();
  if (error == WSAETIMEDOUT) return std::unexpected(IoFailure{true, {}});
  return std::unexpected(IoFailure{false, system_text(error)});
}

}  // namespace glimmet::net_cam
