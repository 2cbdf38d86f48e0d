// GET /api/health, GET and POST /api/settings, GET /api/doctor.
#include "api/doctor.h"
#include "api/endpoints/endpoints.h"
#include "base/guarded.h"
#include "base/port.h"
#include "base/version.h"
#include "state/registry.h"

namespace glimmet::api {

void add_core_routes(Router& router, AppHandle app) {
  // Agents poll this: the answer is made again only when the settings or the
  // port have changed since the last one.
  struct HealthAnswer {
    Settings settings;
    std::uint16_t port = 0;
    std::shared_ptr<const std::string> body;
  };
  auto last = std::make_shared<Guarded<HealthAnswer>>();
  router.get("/api/health", [app, last](Request) -> asio::awaitable<Response> {
    Settings settings = app->settings.copy();
    std::uint16_t port = control_port();
    auto body = last->with([&](const HealthAnswer& a) -> std::shared_ptr<const std::string> {
      if (a.port != port || a.settings != settings) return nullptr;
      return a.body;
    });
    if (body) co_return Response::json_text(std::move(body));
    Response response = Response::json({{"ok", true},
                                        {"service", "glimmet"},
                                        {"version", VERSION},
                                        {"port", port},
                                        {"settings", to_json(settings)}});
    last->replace(HealthAnswer{std::move(settings), port, std::make_shared<const std::string>(response.body)});
    co_return response;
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
