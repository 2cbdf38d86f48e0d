#include "connect/pairing.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdlib>
#include <mutex>

#include "connect/certificate.h"
#include "connect/lan_address.h"
#include "connect/pairing_server.h"
#include "connect/token.h"

namespace glimmet::connect {
namespace {

// Held across the whole of start_pairing, so that two overlapping starts never
// both build a server: the second finds the first's session in the slot.
std::mutex START_ORDER;

// Ends the session after `config.idle_checks` checks in a row without any
// connected live source, or as soon as the slot no longer holds this session.
asio::awaitable<void> watch_session(AppHandle app, std::shared_ptr<PairingSession> session, PairingConfig config) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  int idle = 0;
  for (;;) {
    timer.expires_after(config.watch_interval);
    co_await timer.async_wait(asio::use_awaitable);
    bool current = app->pairing.with([&](const std::shared_ptr<PairingSession>& open) { return open == session; });
    if (!current) co_return;
    // The slot lock is released before the live table's lock is taken.
    if (app->live.any_live_connected()) {
      idle = 0;
      continue;
    }
    if (++idle >= config.idle_checks) {
      // Only stop the session this watcher belongs to: a stop and a new start
      // may have come in since the check above.
      std::shared_ptr<PairingSession> taken;
      app->pairing.with([&](std::shared_ptr<PairingSession>& open) {
        if (open == session) taken = std::exchange(open, nullptr);
      });
      if (taken && taken->server) taken->server->shutdown();
      co_return;
    }
  }
}

}  // namespace

PairingConfig PairingConfig::from_environment() {
  PairingConfig config;
  if (const char* address = std::getenv("GLIMMET_TEST_PAIRING_ADDRESS"); address && *address)
    config.address = address;
  return config;
}

Result<PairingInfo> start_pairing(const AppHandle& app, asio::any_io_executor runtime, const PairingConfig& config) {
  std::lock_guard order(START_ORDER);
  auto open = pairing_state(*app);
  if (open) return open->info;

  std::string ip;
  if (config.address) {
    ip = *config.address;
  } else {
    auto lan = find_lan_address();
    if (!lan) return fail(lan.error());
    ip = *lan;
  }
  auto token = make_pairing_token();
  if (!token) return fail(token.error());
  auto pem = make_certificate(ip);
  if (!pem) return fail("generate a TLS certificate: " + pem.error());
  auto tls = make_tls_context(*pem);
  if (!tls) return fail("load the TLS certificate: " + tls.error());

  auto server = launch_pairing_server(runtime, ip, std::move(*tls), PairingServerState{app, *token});
  if (!server) return fail("the pairing server did not start");

  auto session = std::make_shared<PairingSession>();
  session->info.ip = ip;
  session->info.port = (*server)->port();
  session->info.url = "https://" + ip + ":" + std::to_string(session->info.port) + "/?t=" + *token;
  session->server = std::move(*server);
  PairingInfo info = session->info;

  std::shared_ptr<PairingSession> replaced;
  app->pairing.with([&](std::shared_ptr<PairingSession>& slot) { replaced = std::exchange(slot, session); });
  // Unreachable while START_ORDER is held and stop only empties the slot; kept
  // so that a replaced server can never run on unseen.
  if (replaced && replaced->server) replaced->server->shutdown();

  asio::co_spawn(runtime, watch_session(app, session, config), asio::detached);
  return info;
}

void stop_pairing(App& app) {
  std::shared_ptr<PairingSession> taken;
  app.pairing.with([&](std::shared_ptr<PairingSession>& slot) { taken = std::exchange(slot, nullptr); });
  if (taken && taken->server) taken->server->shutdown();
}

std::optional<PairingState> pairing_state(App& app) {
  return app.pairing.with([](const std::shared_ptr<PairingSession>& slot) -> std::optional<PairingState> {
    if (!slot) return std::nullopt;
    return PairingState{slot->info, slot->registered.load()};
  });
}

}  // namespace glimmet::connect
