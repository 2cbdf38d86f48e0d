#pragma once
// The control plane's listener: HTTP/1.1 on 127.0.0.1 only.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "base/result.h"
#include "core/app.h"

namespace glimmet::api {

namespace asio = boost::asio;

// Binds 127.0.0.1:port (port 0: the system picks one); "bind {}: {}" on failure.
Result<asio::ip::tcp::acceptor> bind_control_plane(asio::any_io_executor executor, std::uint16_t port);

// Serves HTTP/1.1 on a bound listener, one task per connection, until the
// process ends; returns the error's text if serving itself fails.
asio::awaitable<std::string> serve_on(asio::ip::tcp::acceptor acceptor, AppHandle app);

// The same with a route table built by the caller (benchmark harnesses).
class Router;
asio::awaitable<std::string> serve_router_on(asio::ip::tcp::acceptor acceptor, std::shared_ptr<const Router> router);

// Binds and serves; the returned text is the reason it stopped (or could not start).
asio::awaitable<std::string> serve_control_plane(AppHandle app, std::uint16_t port);

}  // namespace glimmet::api
