// POST /api/discover: ONVIF cameras on the local network segment, found and
// asked for their snapshot and stream URLs with the credentials of the body.
// Registering one stays an explicit POST /api/sources.
#include "api/endpoints/endpoints.h"
#include "base/text.h"
#include "core/runtime.h"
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

Json to_json(const net_cam::DiscoveredCamera& camera) {
  return {{"name", camera.name},
          {"address", camera.address},
          {"snapshotUrl", camera.snapshot_url},
          {"streamUrl", camera.stream_url},
          {"needsCredentials", camera.needs_credentials}};
}

}  // namespace

void add_discover_routes(Router& router, AppHandle) {
  router.post("/api/discover", [](Request request) -> asio::awaitable<Response> {
    net_cam::DiscoveryOptions options;
    if (!trim_ascii(request.body).empty()) {
      auto credentials = read_body(request, credentials_from_json);
      if (!credentials) co_return credentials.error();
      options.credentials = std::move(*credentials);
    }
    // About 3 s of probing and then the devices' answers: the blocking pool's.
    auto job = [options] { return net_cam::discover_onvif(options); };
    auto found = co_await run_blocking(std::move(job));
    if (!found) co_return to_response(ApiError{500, found.error()});
    if (!*found) co_return to_response(ApiError{400, found->error()});
    Json cameras = Json::array();
    for (const auto& camera : **found) cameras.push_back(to_json(camera));
    co_return Response::json({{"cameras", cameras}});
  });
}

}  // namespace glimmet::api
