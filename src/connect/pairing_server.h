#pragma once
// The pairing server: HTTPS and secure WebSocket on one address, serving the
// phone routes. The only translation unit that instantiates Beast with TLS and
// WebSocket is pairing_server.cpp.
#include <boost/asio/any_io_executor.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "base/result.h"
#include "connect/phone_routes.h"

namespace boost::asio::ssl {
class context;
}

namespace glimmet::connect {

// A handle on a running pairing server. It owns no socket: the server's tasks
// do, so the handle may outlive the runtime.
class PairingServer {
 public:
  struct Impl;
  explicit PairingServer(std::weak_ptr<Impl> impl, std::uint16_t port) : impl_(std::move(impl)), port_(port) {}

  std::uint16_t port() const { return port_; }

  // Stops accepting and drops every connection that is still an HTTP exchange
  // (requests under way included). Upgraded frame streams go on. Idempotent.
  void shutdown();

 private:
  std::weak_ptr<Impl> impl_;
  std::uint16_t port_;
};

// Listens on `address` (dotted IPv4) with a port of the system's choice and
// starts accepting on `runtime`. Returns once the listener is bound; the
// system's error text when it cannot listen.
Result<std::shared_ptr<PairingServer>> launch_pairing_server(asio::any_io_executor runtime, const std::string& address,
                                                             std::shared_ptr<boost::asio::ssl::context> tls,
                                                             PairingServerState state);

}  // namespace glimmet::connect
