// POST /api/discover: ONVIF cameras on the local network segment, found and
// asked for their snapshot and stream URLs with the credentials of the body.
// Registering one stays an explicit POST /api/sources.
#include "api/endpoints/endpoints.h"
#include "base/text.h"
#include "api/operations.h"
#include "net_cam/onvif_discovery.h"

namespace glimmet::api {
namespace {

namespace jr = json_read;

// The body is optional; when given, an object with optional `user` and `password`.
Result<std::optional<net_cam::Credentials>> credentials_from_json(const Json& v) {
  if (auto ok = jr::expect_object(v); !ok) return fail(ok.error());
  auto user = jr::optional_string(v, "user");
  if (!user) return fail(user.error());
  auto password = jr::optional_string(v, "password");
  if (!password) return fail(password.error());
  if (!*user && !*password) return std::optional<net_cam::Credentials>();
  return std::optional<net_cam::Credentials>(net_cam::Credentials{user->value_or(""), password->value_or("")});
}

}  // namespace

void add_discover_routes(Router& router, AppHandle app) {
  router.post("/api/discover", [app](Request request) -> asio::awaitable<Response> {
    std::optional<net_cam::Credentials> credentials;
    if (!trim_ascii(request.body).empty()) {
      auto given = read_body(request, credentials_from_json);
      if (!given) co_return given.error();
      credentials = std::move(*given);
    }
    auto discovering = discover_cameras(app, std::move(credentials));
    auto found = co_await std::move(discovering);
    co_return found ? Response::json(*found) : to_response(found.error());
  });
}

}  // namespace glimmet::api
