#pragma once
// Phone pairing sessions: a short-lived HTTPS server on this machine's
// local-network address, with a fresh self-signed certificate and a random
// token, through which a phone streams its camera or registers an IP-webcam
// URL. At most one session is open at a time; it lives in App.pairing.
#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "state/app.h"

namespace glimmet::connect {

namespace asio = boost::asio;

// What a session tells its clients; fixed for the session's life.
struct PairingInfo {
  std::string url;  // "https://{ip}:{port}/?t={token}"
  std::string ip;   // dotted-decimal IPv4
  std::uint16_t port = 0;
  bool operator==(const PairingInfo&) const = default;
};

class PairingServer;

// One open session, shared by the pairing slot and its watcher.
struct PairingSession {
  PairingInfo info;
  std::shared_ptr<PairingServer> server;  // orders the server's shutdown
  // Set by a successful registration; written and read under the slot lock,
  // atomic because the record is shared with the watcher.
  std::atomic<bool> registered{false};
};

struct PairingConfig {
  // Where the pairing server listens. Nothing: this machine's local-network
  // address (find_lan_address). Tests bind 127.0.0.1 instead.
  std::optional<std::string> address;
  // The watcher checks this often and ends the session after `idle_checks`
  // checks in a row that found no connected live source (30 s x 20 = 600 s).
  std::chrono::milliseconds watch_interval = std::chrono::seconds(30);
  int idle_checks = 20;

  // The production values, except that the test-only variable
  // GLIMMET_TEST_PAIRING_ADDRESS names the listening address when set.
  static PairingConfig from_environment();
};

// Opens a session, or returns the open one unchanged. `runtime` is an executor
// of the application's multi-threaded runtime, where the server, its
// connections and the watcher run. Blocks briefly (key generation, binding):
// call it from the pool for blocking work. Only one call builds a session at a
// time, so every server that runs is the one in the slot.
Result<PairingInfo> start_pairing(const AppHandle& app, asio::any_io_executor runtime,
                                  const PairingConfig& config = PairingConfig::from_environment());

// Empties the slot and shuts the session's server down at once. Streams that
// were already upgraded go on. Never fails; does nothing without a session.
void stop_pairing(App& app);

// The open session's info and `registered` flag, read under the slot lock.
struct PairingState {
  PairingInfo info;
  bool registered = false;
};
std::optional<PairingState> pairing_state(App& app);

}  // namespace glimmet::connect
