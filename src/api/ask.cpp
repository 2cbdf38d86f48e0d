#include "api/ask.h"

#include "camera/camera_service.h"
#include "base/runtime.h"

namespace glimmet::api {
namespace {

// A request keeps a camera warm for ten minutes at most.
constexpr std::uint32_t MAX_KEEP_WARM_SECONDS = 600;

}  // namespace

Result<Ask> ask_from_query(const FormPairs& pairs) {
  Ask ask;
  auto device = form_optional(pairs, "device");
  if (!device) return fail(device.error());
  auto width = form_optional_u32(pairs, "width");
  if (!width) return fail(width.error());
  auto height = form_optional_u32(pairs, "height");
  if (!height) return fail(height.error());
  auto keep_warm = form_optional_u32(pairs, "keepWarm");
  if (!keep_warm) return fail(keep_warm.error());
  if (*keep_warm && **keep_warm > MAX_KEEP_WARM_SECONDS)
    return fail("keepWarm: a number of seconds from 0 to " + std::to_string(MAX_KEEP_WARM_SECONDS));
  return Ask{*device, *width, *height, *keep_warm};
}

Result<Ask> ask_from_json(const json_read::Json& body) {
  if (auto object = json_read::expect_object(body); !object) return fail(object.error());
  auto device = json_read::optional_string(body, "device");
  if (!device) return fail(device.error());
  auto width = json_read::optional_u32(body, "width");
  if (!width) return fail(width.error());
  auto height = json_read::optional_u32(body, "height");
  if (!height) return fail(height.error());
  return Ask{*device, *width, *height};
}

Result<SetBody> set_body_from_json(const json_read::Json& body) {
  if (auto object = json_read::expect_object(body); !object) return fail(object.error());
  auto device = json_read::optional_string(body, "device");
  if (!device) return fail(device.error());
  auto name = json_read::required_string(body, "name");
  if (!name) return fail(name.error());
  auto value = json_read::required_i64(body, "value");
  if (!value) return fail(value.error());
  return SetBody{*device, *name, *value};
}

Result<LookBody> look_body_from_json(const json_read::Json& body) {
  auto ask = ask_from_json(body);
  if (!ask) return fail(ask.error());
  auto refocus = json_read::optional_bool(body, "refocus");
  if (!refocus) return fail(refocus.error());
  return LookBody{std::move(*ask), refocus->value_or(false)};
}

void note_requester(Ask& ask, const Request& request) {
  ask.from_glimmet = request.header("user-agent") == std::optional<std::string_view>("glimmet");
  ask.watch_client = request.watch_client;
}

ApiError camera_refusal(const CameraRefusal& refusal) {
  return ApiError{refusal.kind == CameraRefusal::Failed ? 500u : 503u, refusal.text};
}

boost::asio::awaitable<std::expected<std::string, ApiError>> resolve_device(AppHandle app,
                                                                            std::optional<std::string> device,
                                                                            std::function<ClientGone()> watch_client) {
  if (device && !device->empty()) co_return *device;
  std::string saved = app->settings.with([](const Settings& s) { return s.device; });
  if (!saved.empty()) co_return saved;
  auto job = [cameras = app->cameras] { return cameras->first_camera(); };
  // Named before it is awaited: g++ 12 destroys temporaries that live across
  // a co_await twice.
  ClientGone gone = watch_client ? watch_client() : nullptr;
  auto first = co_await run_camera(*app->runtime, std::move(job), gone);
  if (!first) co_return std::unexpected(camera_refusal(first.error()));
  if (*first) co_return (*first)->id;
  co_return std::unexpected(
      ApiError{404, "No camera found. Plug in a USB webcam — any UVC camera works and no driver is needed."});
}

}  // namespace glimmet::api
