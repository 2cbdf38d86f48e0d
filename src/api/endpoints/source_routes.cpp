// The source registry (GET/POST /api/sources, POST /api/sources/remove) and
// screen recording (POST /api/screen/record).
#include "api/endpoints/endpoints.h"
#include "base/redact.h"
#include "base/text.h"
#include "core/registry.h"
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

// The list as a change answers it: URLs with their passwords masked. Only
// GET /api/sources shows the URLs as stored (the window page reads them there).
Json masked(const std::vector<Source>& sources) {
  Json list = to_json(sources);
  for (Json& entry : list) entry["url"] = redact_password(entry["url"].get<std::string>());
  return list;
}

}  // namespace

void add_source_routes(Router& router, AppHandle app) {
  router.get("/api/sources", [app](Request) -> asio::awaitable<Response> {
    co_return Response::json({{"sources", to_json(list_sources(*app))}});
  });

  router.post("/api/sources", [app](Request request) -> asio::awaitable<Response> {
    auto body = read_body(request, source_from_json);
    if (!body) co_return body.error();
    auto sources = add_source(*app, body->name, body->url);
    if (!sources) co_return to_response(ApiError{400, sources.error()});
    co_return Response::json({{"added", trim_unicode(body->name)}, {"sources", masked(*sources)}});
  });

  router.post("/api/sources/remove", [app](Request request) -> asio::awaitable<Response> {
    auto body = read_body(request, remove_body_from_json);
    if (!body) co_return body.error();
    auto sources = remove_source(*app, body->name);
    if (!sources) {
      unsigned status = sources.error().fault == RemoveFault::NotFound ? 404 : 400;
      co_return to_response(ApiError{status, sources.error().message});
    }
    co_return Response::json({{"removed", body->name}, {"sources", masked(*sources)}});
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
