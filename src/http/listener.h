#pragma once
// Listening sockets of both servers: bound close-on-exec, and an accept loop
// that survives running out of descriptors without spinning. Only the
// servers' session units include this file.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <string>

#include "base/os.h"
#include "base/result.h"

namespace glimmet::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Children (the RTSP capture) must not inherit a socket: one that did would
// keep the port, or a client's connection, open after Glimmet is gone.
template <class Socket>
void close_on_exec(Socket& socket) {
  os::keep_from_children(static_cast<std::intptr_t>(socket.native_handle()));
}

// Binds and listens on `endpoint`; port 0 lets the system choose. The
// system's text when that fails.
inline Result<tcp::acceptor> listen_on(asio::any_io_executor executor, const tcp::endpoint& endpoint) {
  tcp::acceptor acceptor(executor);
  boost::system::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) close_on_exec(acceptor);
  if (!ec) os::claim_listen_address(static_cast<std::intptr_t>(acceptor.native_handle()));
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail(ec.message());
  return acceptor;
}

// How long an accept loop waits after the process ran out of descriptors (or
// buffers) before it tries again; other connections free some meanwhile.
inline constexpr auto ACCEPT_BACKOFF = std::chrono::milliseconds(100);

// Accepts connections until the acceptor is closed or fails for good, and
// hands each, close-on-exec and on the executor `place()` gives it, to
// `on_connection`. The reason it stopped; empty when the acceptor was closed.
template <class Place, class OnConnection>
asio::awaitable<std::string> accept_loop(tcp::acceptor& acceptor, Place place, OnConnection on_connection) {
  asio::steady_timer backoff(co_await asio::this_coro::executor);
  for (;;) {
    boost::system::error_code ec;
    tcp::socket socket =
        co_await acceptor.async_accept(place(), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (!acceptor.is_open()) co_return std::string();
      if (ec == asio::error::connection_aborted || ec == asio::error::connection_reset) continue;
      if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
          ec.value() == ENFILE || ec.value() == ENOMEM) {
        backoff.expires_after(ACCEPT_BACKOFF);
        co_await backoff.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        continue;
      }
      co_return ec.message();
    }
    close_on_exec(socket);
    on_connection(std::move(socket));
  }
}

}  // namespace glimmet::http
