#include "api/operations.h"

#include <algorithm>
#include <chrono>

#include "api/camera_json.h"
#include "base/device_id.h"
#include "api/source_frames.h"
#include "base/redact.h"
#include "base/text.h"
#include "camera/camera_service.h"
#include "client/frame_facts.h"
#include "base/runtime.h"
#include "state/registry.h"

namespace glimmet::api {
namespace {

constexpr const char* DEVICES_NOTE =
    "focusable = the focus can be set from software. Kinds: camera (a USB/UVC webcam), screen (this desktop), "
    "network (a phone or IP camera you registered). Ask for one with device=<id>.";

// The list as a change answers it: URLs with their passwords masked. Only
// GET /api/sources shows the URLs as stored (the window page reads them there).
nlohmann::json masked(const std::vector<Source>& sources) {
  nlohmann::json list = to_json(sources);
  for (nlohmann::json& entry : list) entry["url"] = redact_password(entry["url"].get<std::string>());
  return list;
}

nlohmann::json to_json(const net_cam::DiscoveredCamera& camera) {
  return {{"name", camera.name},
          {"address", camera.address},
          {"snapshotUrl", camera.snapshot_url},
          {"streamUrl", camera.stream_url},
          {"needsCredentials", camera.needs_credentials}};
}

const char* kind_name(DeviceKind kind) {
  switch (kind) {
    case DeviceKind::Camera: return "camera";
    case DeviceKind::Network: return "network";
    case DeviceKind::Live: return "live";
    case DeviceKind::Screen: return "screen";
  }
  return "camera";
}

// "1280x720 MJPEG 30fps".
std::string mode_text(const camera::Mode& mode) {
  std::string text = std::to_string(mode.width) + "x" + std::to_string(mode.height) + " " +
                     std::string(camera::format_name(mode.format));
  if (mode.fps > 0) {
    char rate[32];
    std::snprintf(rate, sizeof rate, " %gfps", mode.fps);
    text += rate;
  }
  return text;
}

// A webcam's JPEG as a frame answer, with what is known of how it was taken.
Response camera_frame(std::string jpeg, const std::string& device, const camera::GrabFacts& facts) {
  Response response = Response::jpeg(std::move(jpeg));
  response.set_header(client::DEVICE_HEADER, client::header_safe(device));
  response.set_header(client::KIND_HEADER, "camera");
  response.set_header(client::CAPTURED_AT_HEADER, client::rfc3339_ms(facts.captured_at));
  if (facts.age) response.set_header(client::AGE_HEADER, std::to_string(facts.age->count()));
  response.set_header(client::MODE_HEADER, mode_text(facts.mode));
  if (facts.focus) response.set_header(client::FOCUS_HEADER, std::to_string(*facts.focus));
  return response;
}

// The size a webcam frame is taken at (the request's, else the settings') and
// how long its camera stays warm afterwards (the longer of the setting and
// the request's keepWarm).
struct WebcamTake {
  std::uint32_t width, height;
  std::chrono::seconds warm;
};
WebcamTake webcam_take(const AppHandle& app, const Ask& ask) {
  return app->settings.with([&](const Settings& s) {
    return WebcamTake{ask.width.value_or(s.width), ask.height.value_or(s.height),
                      std::chrono::seconds(std::max(s.keepWarmSeconds, ask.keep_warm.value_or(0)))};
  });
}

// Compact JSON with everything outside ASCII escaped: one header line whatever
// the texts inside hold.
std::string look_header(const nlohmann::json& focus) {
  return focus.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

}  // namespace

boost::asio::awaitable<Answer<nlohmann::json>> device_list(AppHandle app, ClientGone gone) {
  auto list = [cameras = app->cameras] { return cameras->list_cameras(); };
  auto cameras = co_await run_camera(*app->runtime, std::move(list), std::move(gone));
  if (!cameras) co_return std::unexpected(camera_refusal(cameras.error()));
  nlohmann::json devices = nlohmann::json::array();
  nlohmann::json best = nullptr;
  for (const auto& entry : *cameras) {
    nlohmann::json item = camera::to_json(entry);
    if (best.is_null()) best = item;
    item["kind"] = "camera";
    devices.push_back(std::move(item));
  }
  for (auto& entry : source_entries(*app)) devices.push_back(std::move(entry));
  auto screen_listing = screen_entry(app->runtime->network());
  if (auto screen = co_await std::move(screen_listing)) devices.push_back(std::move(*screen));
  co_return nlohmann::json{{"devices", std::move(devices)}, {"best", std::move(best)}, {"note", DEVICES_NOTE}};
}

boost::asio::awaitable<Answer<Response>> frame(AppHandle app, Ask ask) {
  auto resolving = resolve_device(app, ask.device, ask.watch_client);
  auto device = co_await std::move(resolving);
  if (!device) co_return std::unexpected(device.error());
  // A network source that points back at a Glimmet would ask itself again
  // and again until every thread waits on itself: one hop is refused.
  DeviceKind kind = classify_device(*device);
  if (ask.from_glimmet && kind == DeviceKind::Network)
    co_return std::unexpected(ApiError{400, *device + " was asked for by Glimmet itself: the source points back at "
                                                      "this Glimmet (a loop). Register the camera's own address, "
                                                      "not Glimmet's."});
  if (kind != DeviceKind::Camera) {
    auto fetching = source_frame(app, *device);
    auto answer = co_await std::move(fetching);
    if (answer) {
      answer->set_header(client::DEVICE_HEADER, client::header_safe(*device));
      answer->set_header(client::KIND_HEADER, kind_name(kind));
    }
    co_return answer;
  }
  auto take = webcam_take(app, ask);
  auto facts = std::make_shared<camera::GrabFacts>();
  auto grab = [cameras = app->cameras, id = *device, take, facts] {
    return cameras->grab_jpeg(id, take.width, take.height, facts.get(), take.warm);
  };
  ClientGone gone = ask.client_gone();  // named: see resolve_device
  auto jpeg = co_await run_camera(*app->runtime, std::move(grab), gone);
  if (!jpeg) co_return std::unexpected(camera_refusal(jpeg.error()));
  if (!*jpeg) co_return std::unexpected(ApiError{400, jpeg->error()});
  co_return camera_frame(std::move(**jpeg), *device, *facts);
}

boost::asio::awaitable<Answer<Response>> look(AppHandle app, Ask ask, bool refocus, camera::SweepListener listener) {
  auto resolving = resolve_device(app, ask.device, ask.watch_client);
  auto device = co_await std::move(resolving);
  if (!device) co_return std::unexpected(device.error());
  if (classify_device(*device) != DeviceKind::Camera) {
    ask.device = *device;
    auto fetching = frame(app, std::move(ask));
    auto answer = co_await std::move(fetching);
    if (answer)
      answer->set_header(client::LOOK_HEADER,
                         look_header({{"focus", "none"},
                                      {"reason", *device + " is not a webcam, so there is no lens to focus"}}));
    co_return answer;
  }
  auto take = webcam_take(app, ask);
  // Scoring the frame decodes it: that too runs here, on the camera worker.
  auto job = [cameras = app->cameras, id = *device, take, refocus, listener = std::move(listener)] {
    return camera::look(*cameras, id, take.width, take.height, refocus, listener, take.warm);
  };
  ClientGone gone = ask.client_gone();  // named: see resolve_device
  auto looked = co_await run_camera(*app->runtime, std::move(job), gone);
  if (!looked) co_return std::unexpected(camera_refusal(looked.error()));
  if (!*looked) co_return std::unexpected(ApiError{400, looked->error()});
  camera::LookResult& result = **looked;
  Response response = camera_frame(std::move(result.jpeg), *device, result.facts);
  response.set_header(client::LOOK_HEADER, look_header(camera::to_json(result.focus)));
  co_return response;
}

boost::asio::awaitable<Answer<nlohmann::json>> focus(AppHandle app, Ask ask, camera::SweepListener listener) {
  auto resolving = resolve_device(app, ask.device, ask.watch_client);
  auto device = co_await std::move(resolving);
  if (!device) co_return std::unexpected(device.error());
  auto job = [cameras = app->cameras, id = *device, listener = std::move(listener)] {
    return cameras->focus_sweep(id, listener);
  };
  ClientGone gone = ask.client_gone();  // named: see resolve_device
  auto sweep = co_await run_camera(*app->runtime, std::move(job), gone);
  if (!sweep) co_return std::unexpected(camera_refusal(sweep.error()));
  if (!*sweep) co_return std::unexpected(ApiError{400, sweep->error()});
  co_return nlohmann::json{{"device", *device}, {"sweep", camera::to_json(**sweep)}};
}

nlohmann::json source_list(App& app) { return {{"sources", to_json(list_sources(app))}}; }

Answer<nlohmann::json> register_source(App& app, const std::string& name, const std::string& url) {
  auto sources = add_source(app, name, url);
  if (!sources) return std::unexpected(ApiError{400, sources.error()});
  return nlohmann::json{{"added", trim_unicode(name)}, {"sources", masked(*sources)}};
}

Answer<nlohmann::json> forget_source(App& app, const std::string& name) {
  auto sources = remove_source(app, name);
  if (!sources) {
    unsigned status = sources.error().fault == RemoveFault::NotFound ? 404 : 400;
    return std::unexpected(ApiError{status, sources.error().message});
  }
  return nlohmann::json{{"removed", name}, {"sources", masked(*sources)}};
}

boost::asio::awaitable<Answer<nlohmann::json>> discover_cameras(AppHandle app, std::optional<net_cam::Credentials> credentials) {
  net_cam::DiscoveryOptions options;
  options.credentials = std::move(credentials);
  // About 3 s of probing and then the devices' answers: the blocking pool's.
  auto job = [options] { return net_cam::discover_onvif(options); };
  auto found = co_await run_blocking(app->runtime->network(), std::move(job));
  if (!found) co_return std::unexpected(ApiError{500, found.error()});
  if (!*found) co_return std::unexpected(ApiError{400, found->error()});
  nlohmann::json cameras = nlohmann::json::array();
  for (const auto& camera : **found) cameras.push_back(to_json(camera));
  co_return nlohmann::json{{"cameras", std::move(cameras)}};
}

}  // namespace glimmet::api
