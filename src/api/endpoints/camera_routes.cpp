// GET /api/devices, GET /api/frame.jpg, GET and POST /api/controls, POST /api/focus, POST /api/look,
// POST /api/watch.
// Camera work runs on the blocking pool; an error text from the camera is a
// 400, a job that ended abnormally a 500.
#include "api/ask.h"
#include "api/camera_json.h"
#include "base/device_id.h"
#include "api/endpoints/endpoints.h"
#include "api/operations.h"
#include "api/watch.h"
#include "camera/camera_service.h"
#include "base/runtime.h"

namespace glimmet::api {
namespace {

// The answer to a camera job: 500 when the job itself failed, 400 with the
// camera's text when the operation did, else `success` of the value.
template <class T, class F>
Response camera_answer(const std::expected<Result<T>, CameraRefusal>& job, F success) {
  if (!job) return to_response(camera_refusal(job.error()));
  if (!*job) return to_response(ApiError{400, job->error()});
  return success(**job);
}

}  // namespace

void add_camera_routes(Router& router, AppHandle app) {
  router.get("/api/devices", [app](Request request) -> asio::awaitable<Response> {
    ClientGone gone = request.watch_client ? request.watch_client() : nullptr;
    auto listing = device_list(app, std::move(gone));
    auto list = co_await std::move(listing);
    co_return list ? Response::json(*list) : to_response(list.error());
  });

  router.get("/api/frame.jpg", [app](Request request) -> asio::awaitable<Response> {
    auto ask = read_query(request, ask_from_query);
    if (!ask) co_return ask.error();
    note_requester(*ask, request);
    auto fetching = frame(app, std::move(*ask));
    auto jpeg = co_await std::move(fetching);
    co_return jpeg ? std::move(*jpeg) : to_response(jpeg.error());
  });

  router.get("/api/controls", [app](Request request) -> asio::awaitable<Response> {
    auto ask = read_query(request, ask_from_query);
    if (!ask) co_return ask.error();
    note_requester(*ask, request);
    auto resolving = resolve_device(app, ask->device, ask->watch_client);
    auto device = co_await std::move(resolving);
    if (!device) co_return to_response(device.error());
    auto list = [cameras = app->cameras, id = *device] { return cameras->list_controls(id); };
    ClientGone gone = ask->client_gone();  // named: a temporary across a co_await is freed twice by g++ 12
    auto controls = co_await run_camera(*app->runtime, std::move(list), gone);
    co_return camera_answer(controls, [&](const std::vector<camera::ControlInfo>& list) {
      nlohmann::json items = nlohmann::json::array();
      for (const auto& control : list) items.push_back(camera::to_json(control));
      return Response::json({{"device", *device}, {"controls", std::move(items)}});
    });
  });

  router.post("/api/controls", [app](Request request) -> asio::awaitable<Response> {
    auto body = read_body(request, set_body_from_json);
    if (!body) co_return body.error();
    auto resolving = resolve_device(app, body->device);
    auto device = co_await std::move(resolving);
    if (!device) co_return to_response(device.error());
    auto set = [cameras = app->cameras, id = *device, name = body->name, value = body->value] {
      return cameras->set_control(id, name, value);
    };
    auto was = co_await run_camera(*app->runtime, std::move(set));
    co_return camera_answer(was, [&](const camera::ControlInfo& before) {
      return Response::json({{"device", *device},
                             {"control", before.name},
                             {"value", body->value},
                             {"was", before.value},
                             {"range", {before.min, before.max}}});
    });
  });

  router.post("/api/watch", [app](Request request) -> asio::awaitable<Response> {
    auto ask = read_body(request, watch_from_json);
    if (!ask) co_return ask.error();
    auto watching = watch(app, std::move(*ask));
    auto seen = co_await std::move(watching);
    co_return seen ? std::move(*seen) : to_response(seen.error());
  });

  router.post("/api/focus", [app](Request request) -> asio::awaitable<Response> {
    auto ask = read_body(request, ask_from_json);
    if (!ask) co_return ask.error();
    note_requester(*ask, request);
    auto sweeping = focus(app, std::move(*ask));
    auto sweep = co_await std::move(sweeping);
    co_return sweep ? Response::json(*sweep) : to_response(sweep.error());
  });

  router.post("/api/look", [app](Request request) -> asio::awaitable<Response> {
    auto body = read_body(request, look_body_from_json);
    if (!body) co_return body.error();
    note_requester(body->ask, request);
    auto looking = look(app, std::move(body->ask), body->refocus);
    auto seen = co_await std::move(looking);
    co_return seen ? std::move(*seen) : to_response(seen.error());
  });
}

}  // namespace glimmet::api
