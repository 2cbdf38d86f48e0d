// The source registry (GET/POST /api/sources, POST /api/sources/remove) and
// screen recording (POST /api/screen/record).
#include "api/endpoints/endpoints.h"
#include "api/operations.h"
#include "base/text.h"
#include "state/registry.h"
#include "screen/screen.h"

namespace glimmet::api {
namespace {

namespace jr = json_read;

struct RemoveBody {
  std::string name;
};

Result<RemoveBody> remove_body_from_json(const Json& v) {
  if (auto ok = jr::expect_object(v); !ok) return fail(ok.error());
  auto name = jr::required_string(v, "name");
  if (!name) return fail(name.error());
  return RemoveBody{std::move(*name)};
}

Result<screen::RecordBody> record_body_from_json(const Json& v) {
  if (auto ok = jr::expect_object(v); !ok) return fail(ok.error());
  auto secs = jr::optional_u32(v, "secs");
  if (!secs) return fail(secs.error());
  auto format = jr::optional_string(v, "format");
  if (!format) return fail(format.error());
  return screen::RecordBody{*secs, std::move(*format)};
}

}  // namespace

void add_source_routes(Router& router, AppHandle app) {
  router.get("/api/sources", [app](Request) -> asio::awaitable<Response> {
    co_return Response::json(source_list(*app));
  });

  router.post("/api/sources", [app](Request request) -> asio::awaitable<Response> {
    auto body = read_body(request, source_from_json);
    if (!body) co_return body.error();
    auto added = register_source(*app, body->name, body->url);
    co_return added ? Response::json(*added) : to_response(added.error());
  });

  router.post("/api/sources/remove", [app](Request request) -> asio::awaitable<Response> {
    auto body = read_body(request, remove_body_from_json);
    if (!body) co_return body.error();
    auto removed = forget_source(*app, body->name);
    co_return removed ? Response::json(*removed) : to_response(removed.error());
  });

  // The format is checked before anything else; valid inputs reach
  // screen_record, whose answer in this build is the unsupported message.
  router.post("/api/screen/record", [app](Request request) -> asio::awaitable<Response> {
    auto body = read_body(request, record_body_from_json);
    if (!body) co_return body.error();
    auto format = screen::video_format(body->format);
    if (!format) co_return to_response(ApiError{400, format.error()});
    auto token = app->store.with([](const Store& store) { return store.screenRestoreToken; });
    auto recording = screen::screen_record(token, body->secs.value_or(screen::DEFAULT_RECORD_SECS), *format);
    if (!recording) co_return to_response(ApiError{400, recording.error()});
    // Unreachable until screen capture is built: a recording has no answer shape yet.
    co_return to_response(ApiError{400, std::string(screen::UNSUPPORTED_SCREEN)});
  });
}

}  // namespace glimmet::api
