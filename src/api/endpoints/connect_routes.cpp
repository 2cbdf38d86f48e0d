// POST /api/connect/start, GET /api/connect/qr.svg, GET /api/connect/status,
// POST /api/connect/stop. Thin: the session itself lives in src/connect.
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "api/endpoints/endpoints.h"
#include "api/qr_svg.h"
#include "connect/pairing.h"
#include "base/runtime.h"

namespace glimmet::api {
namespace {

nlohmann::json to_json(const connect::PairingInfo& info) {
  return {{"ip", info.ip}, {"port", info.port}, {"url", info.url}};
}

// Handlers run on their connection's strand; the pairing server and its
// connections go on the runtime itself, so that phones are served in parallel
// and not behind that one control-plane connection.
asio::any_io_executor runtime_of(asio::any_io_executor executor) {
  if (auto* strand = executor.target<asio::strand<asio::any_io_executor>>()) return strand->get_inner_executor();
  if (auto* strand = executor.target<asio::strand<asio::io_context::executor_type>>())
    return strand->get_inner_executor();
  return executor;
}

}  // namespace

void add_connect_routes(Router& router, AppHandle app) {
  // Opens a session, or answers the open one unchanged. Key generation and
  // binding run on the blocking pool.
  router.post("/api/connect/start", [app](Request) -> asio::awaitable<Response> {
    auto runtime = runtime_of(co_await asio::this_coro::executor);
    // Named, not a temporary inside the co_await: g++ 12 mishandles the
    // lifetime of temporaries in a co_await expression.
    auto job = [app, runtime] { return connect::start_pairing(app, runtime); };
    auto started = co_await run_blocking(app->runtime->network(), std::move(job));
    if (!started) co_return to_response(ApiError{500, started.error()});
    if (!*started) co_return to_response(ApiError{400, started->error()});
    co_return Response::json({{"info", to_json(**started)}});
  });

  router.get("/api/connect/qr.svg", [app](Request) -> asio::awaitable<Response> {
    auto open = connect::pairing_state(*app);
    if (!open) co_return to_response(ApiError{404, "no pairing session is open"});
    auto svg = qr_svg(open->info.url);
    if (!svg) co_return to_response(ApiError{400, "build QR: " + svg.error()});
    Response r;
    r.headers.emplace_back("content-type", "image/svg+xml");
    r.headers.emplace_back("cache-control", "no-store, max-age=0");
    r.body = std::move(*svg);
    co_return r;
  });

  // The live table and the pairing slot are read one after the other, never
  // both locked at once.
  router.get("/api/connect/status", [app](Request) -> asio::awaitable<Response> {
    auto live = app->live.first_connected_live();
    nlohmann::json live_device = live ? nlohmann::json("live:" + *live) : nlohmann::json(nullptr);
    auto open = connect::pairing_state(*app);
    if (!open) co_return Response::json({{"active", false}, {"liveDevice", live_device}, {"registered", false}});
    co_return Response::json(
        {{"active", true}, {"info", to_json(open->info)}, {"liveDevice", live_device}, {"registered", open->registered}});
  });

  router.post("/api/connect/stop", [app](Request) -> asio::awaitable<Response> {
    connect::stop_pairing(*app);
    co_return Response::json({{"active", false}});
  });
}

}  // namespace glimmet::api
