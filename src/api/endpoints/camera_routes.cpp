// GET /api/devices, GET /api/frame.jpg, GET and POST /api/controls, POST /api/focus.
// Camera work runs on the blocking pool; an error text from the camera is a
// 400, a job that ended abnormally a 500.
#include "api/ask.h"
#include "api/camera_json.h"
#include "api/device_id.h"
#include "api/endpoints/endpoints.h"
#include "api/source_frames.h"
#include "camera/camera_service.h"
#include "core/runtime.h"

namespace glimmet::api {
namespace {

constexpr const char* DEVICES_NOTE =
    "focusable = the focus can be set from software. Kinds: camera (a USB/UVC webcam), screen (this desktop), "
    "network (a phone or IP camera you registered). Ask for one with device=<id>.";

// The answer to a camera job: 500 when the job itself failed, 400 with the
// camera's text when the operation did, else `success` of the value.
template <class T, class F>
Response camera_answer(const Result<Result<T>>& job, F success) {
  if (!job) return to_response(ApiError{500, job.error()});
  if (!*job) return to_response(ApiError{400, job->error()});
  return success(**job);
}

}  // namespace

void add_camera_routes(Router& router, AppHandle app) {
  router.get("/api/devices", [app](Request) -> asio::awaitable<Response> {
    auto cameras = co_await run_blocking([] { return camera::list_cameras(); });
    if (!cameras) co_return to_response(ApiError{500, cameras.error()});
    nlohmann::json devices = nlohmann::json::array();
    nlohmann::json best = nullptr;
    for (const auto& entry : *cameras) {
      nlohmann::json item = camera::to_json(entry);
      if (best.is_null()) best = item;
      item["kind"] = "camera";
      devices.push_back(std::move(item));
    }
    for (auto& entry : source_entries(*app)) devices.push_back(std::move(entry));
    if (auto screen = co_await screen_entry()) devices.push_back(std::move(*screen));
    co_return Response::json({{"devices", std::move(devices)}, {"best", std::move(best)}, {"note", DEVICES_NOTE}});
  });

  router.get("/api/frame.jpg", [app](Request request) -> asio::awaitable<Response> {
    auto ask = read_query(request, ask_from_query);
    if (!ask) co_return ask.error();
    auto device = co_await resolve_device(app, ask->device);
    if (!device) co_return to_response(device.error());
    if (classify_device(*device) != DeviceKind::Camera) {
      auto frame = co_await source_frame(app, *device);
      if (!frame) co_return to_response(frame.error());
      co_return std::move(*frame);
    }
    auto [width, height] = app->settings.with([&](const Settings& s) {
      return std::pair(ask->width.value_or(s.width), ask->height.value_or(s.height));
    });
    auto grab = [id = *device, width, height] { return camera::grab_jpeg(id, width, height); };
    auto jpeg = co_await run_blocking(std::move(grab));
    co_return camera_answer(jpeg, [](const std::string& bytes) { return Response::jpeg(bytes); });
  });

  router.get("/api/controls", [app](Request request) -> asio::awaitable<Response> {
    auto ask = read_query(request, ask_from_query);
    if (!ask) co_return ask.error();
    auto device = co_await resolve_device(app, ask->device);
    if (!device) co_return to_response(device.error());
    auto list = [id = *device] { return camera::list_controls(id); };
    auto controls = co_await run_blocking(std::move(list));
    co_return camera_answer(controls, [&](const std::vector<camera::ControlInfo>& list) {
      nlohmann::json items = nlohmann::json::array();
      for (const auto& control : list) items.push_back(camera::to_json(control));
      return Response::json({{"device", *device}, {"controls", std::move(items)}});
    });
  });

  router.post("/api/controls", [app](Request request) -> asio::awaitable<Response> {
    auto body = read_body(request, set_body_from_json);
    if (!body) co_return body.error();
    auto device = co_await resolve_device(app, body->device);
    if (!device) co_return to_response(device.error());
    auto set = [id = *device, name = body->name, value = body->value] { return camera::set_control(id, name, value); };
    auto was = co_await run_blocking(std::move(set));
    co_return camera_answer(was, [&](const camera::ControlInfo& before) {
      return Response::json({{"device", *device},
                             {"control", before.name},
                             {"value", body->value},
                             {"was", before.value},
                             {"range", {before.min, before.max}}});
    });
  });

  router.post("/api/focus", [app](Request request) -> asio::awaitable<Response> {
    auto ask = read_body(request, ask_from_json);
    if (!ask) co_return ask.error();
    auto device = co_await resolve_device(app, ask->device);
    if (!device) co_return to_response(device.error());
    auto job = [id = *device] { return camera::focus_sweep(id); };
    auto sweep = co_await run_blocking(std::move(job));
    co_return camera_answer(sweep, [&](const camera::SweepResult& result) {
      return Response::json({{"device", *device}, {"sweep", camera::to_json(result)}});
    });
  });
}

}  // namespace glimmet::api
