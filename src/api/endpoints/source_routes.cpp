// The source registry (GET/POST /api/sources, POST /api/sources/remove) and
// screen recording (POST /api/screen/record).
#include "api/endpoints/endpoints.h"
#include "api/operations.h"
#include "base/text.h"
#include "api/source_frames.h"
#include "base/runtime.h"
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

  // The format is checked first, then the length; one recording runs at a
  // time, on the blocking pool. The answer is the video file itself.
  router.post("/api/screen/record", [app](Request request) -> asio::awaitable<Response> {
    auto body = read_body(request, record_body_from_json);
    if (!body) co_return body.error();
    auto format = screen::video_format(body->format);
    if (!format) co_return to_response(ApiError{400, format.error()});
    auto secs = screen::record_secs(body->secs);
    if (!secs) co_return to_response(ApiError{400, secs.error()});
    auto slot = screen::RecordingSlot::take();
    if (!slot) co_return to_response(ApiError{409, std::string(screen::RECORDING_BUSY)});
    auto token = app->store.with([](const Store& store) { return store.screenRestoreToken; });
    auto record = [app, token, secs = *secs, format = *format, held = std::make_shared<screen::RecordingSlot>(std::move(*slot))] {
      auto recording = screen::screen_record(token, secs, format);
      if (recording && recording->restore_token) remember_restore_token(*app, *recording->restore_token);
      return recording;
    };
    auto recording = co_await run_blocking(app->runtime->network(), std::move(record));
    if (!recording) co_return to_response(ApiError{500, recording.error()});
    if (!*recording) co_return to_response(ApiError{400, recording->error()});
    Response response;
    response.set_header("content-type", (*recording)->content_type);
    response.set_header("cache-control", "no-store, max-age=0");
    response.body = std::move((*recording)->bytes);
    co_return response;
  });
}

}  // namespace glimmet::api
