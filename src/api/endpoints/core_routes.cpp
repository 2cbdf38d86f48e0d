// GET /api/health, GET and POST /api/settings, GET /api/doctor.
#include "api/doctor.h"
#include "api/endpoints/endpoints.h"
#include "base/port.h"
#include "base/version.h"
#include "state/registry.h"

namespace glimmet::api {

void add_core_routes(Router& router, AppHandle app) {
  router.get("/api/health", [app](Request) -> asio::awaitable<Response> {
    Settings settings = app->settings.copy();
    co_return Response::json({{"ok", true},
                              {"service", "glimmet"},
                              {"version", VERSION},
                              {"port", control_port()},
                              {"settings", to_json(settings)}});
  });

  router.get("/api/doctor", [app](Request) -> asio::awaitable<Response> {
    auto checking = doctor(app);
    co_return Response::json(co_await std::move(checking));
  });

  router.get("/api/settings", [app](Request) -> asio::awaitable<Response> {
    co_return Response::json(to_json(app->settings.copy()));
  });

  // Replaces the settings as a whole (a member left out returns to its
  // default); the new values stay in memory even when the file cannot be written.
  router.post("/api/settings", [app](Request request) -> asio::awaitable<Response> {
    auto settings = read_body(request, settings_from_json);
    if (!settings) co_return settings.error();
    app->settings.replace(*settings);
    if (auto saved = save_settings(*app); !saved) co_return to_response(ApiError{400, saved.error()});
    co_return Response::json(to_json(*settings));
  });
}

}  // namespace glimmet::api
