#pragma once
// The control plane: HTTP/1.1 on 127.0.0.1 only, its route table, and the MCP
// server of its /mcp route with the in-process backend its tools call.
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "api/mcp_backend.h"
#include "api/router.h"
#include "base/result.h"
#include "http/body_files.h"
#include "mcp/server.h"
#include "state/app.h"

namespace glimmet::api {

namespace asio = boost::asio;

// Built once by `run` (or a test) and shared by every connection; the parts
// are built in order and refer to each other, so it is never copied or moved.
class ControlPlane {
 public:
  explicit ControlPlane(AppHandle app)
      : app_(std::move(app)), backend_(app_), mcp_(backend_), router_(build_router(app_, mcp_)) {}
  ControlPlane(const ControlPlane&) = delete;
  ControlPlane& operator=(const ControlPlane&) = delete;

  const Router& router() const { return router_; }
  const AppHandle& app() const { return app_; }
  // Memory-file copies of the live frames its connections send.
  http::BodyFiles& body_files() { return body_files_; }
  // Connections accepted so far (tests check that /mcp opens none of its own).
  std::uint64_t connections_accepted() const { return accepted_.load(); }
  void count_connection() { ++accepted_; }

 private:
  AppHandle app_;
  InProcessBackend backend_;
  mcp::Server mcp_;
  Router router_;
  http::BodyFiles body_files_;
  std::atomic<std::uint64_t> accepted_{0};
};

// Binds 127.0.0.1:port (port 0: the system picks one); "bind {}: {}" on failure.
Result<asio::ip::tcp::acceptor> bind_control_plane(asio::any_io_executor executor, std::uint16_t port);

// Serves HTTP/1.1 on a bound listener, one task per connection, until the
// process ends; returns the error's text if serving itself fails.
asio::awaitable<std::string> serve_on(asio::ip::tcp::acceptor acceptor, std::shared_ptr<ControlPlane> plane);

// Binds and serves; the returned text is the reason it stopped (or could not start).
asio::awaitable<std::string> serve_control_plane(std::shared_ptr<ControlPlane> plane, std::uint16_t port);

}  // namespace glimmet::api
