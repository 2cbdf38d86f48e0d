#include "api/doctor.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "api/ask.h"
#include "api/doctor_system.h"
#include "base/port.h"
#include "base/redact.h"
#include "base/runtime.h"
#include "camera/camera_service.h"
#include "camera/controls.h"
#include "image/jpeg_size.h"
#include "connect/lan_address.h"
#include "net_cam/fetch_network_frame.h"
#include "state/registry.h"
#include "state/settings.h"

namespace glimmet::api {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// "MJPEG 640x480..1920x1080 up to 30fps; YUYV 640x480..1280x720 up to 30fps"
std::string modes_text(const std::vector<camera::Mode>& modes) {
  struct Span {
    std::uint64_t min_area = UINT64_MAX, max_area = 0;
    std::string min, max;
    double fps = 0;
  };
  std::map<std::string, Span> spans;
  for (const auto& mode : modes) {
    Span& span = spans[std::string(camera::format_name(mode.format))];
    std::uint64_t area = std::uint64_t(mode.width) * mode.height;
    std::string size = std::to_string(mode.width) + "x" + std::to_string(mode.height);
    if (area < span.min_area) span.min_area = area, span.min = size;
    if (area > span.max_area) span.max_area = area, span.max = size;
    span.fps = std::max(span.fps, mode.fps);
  }
  std::string text;
  for (const auto& [format, span] : spans) {
    if (!text.empty()) text += "; ";
    text += format + " " + span.min + (span.max != span.min ? ".." + span.max : "");
    char rate[32];
    std::snprintf(rate, sizeof rate, " up to %gfps", span.fps);
    text += rate;
  }
  return text.empty() ? "no modes" : text;
}

// Each webcam the platform lists: opened, its modes, software focus, and a
// frame (some systems refuse a camera only when its stream starts: one in use
// elsewhere, or kept from apps by a privacy setting).
std::vector<json> webcam_checks(camera::CameraService& service) {
  std::vector<json> checks;
  auto cameras = camera::guard_camera_call([&] { return service.platform().enumerate(); });
  if (!cameras) {
    checks.push_back(failed("webcams", "could not list them: " + cameras.error(), webcam_listing_fix()));
    return checks;
  }
  if (cameras->empty())
    checks.push_back(failed("webcams", "none found", "plug in a USB webcam (any UVC camera works, no driver needed)"));
  auto fix = [&](const std::string& error) { return service.platform().advice(error).value_or(webcam_fix()); };
  for (const auto& info : *cameras) {
    std::string id = std::to_string(info.position);
    std::string label = "webcam " + id + " (" + info.name + ")";
    std::lock_guard lock(service.camera_lock());
    // Every camera is checked as it opens for the first time.
    service.close_warm_camera();
    auto opened = service.open_camera(id, 640, 480, camera::FRAME_FORMATS);
    if (!opened) {
      checks.push_back(failed(label, opened.error(), fix(opened.error())));
      continue;
    }
    auto modes = camera::guard_camera_call([&] { return opened->platform().list_modes(opened->camera()); });
    bool focus = false;
    if (const camera::Knob* knob = camera::find_knob("Focus")) focus = camera::read_control(*opened, *knob).has_value();
    camera::CameraPlatform& platform = opened->platform();
    Status streams = platform.start(opened->camera());
    if (streams) {
      auto frame = camera::guard_camera_call([&] { return platform.grab(opened->camera()); });
      if (!frame) streams = fail(frame.error());
    }
    opened->close();
    if (!streams) {
      checks.push_back(failed(label, "opens, but gives no frame: " + streams.error(), fix(streams.error())));
      continue;
    }
    checks.push_back(passed(label, "opens; " + (modes ? modes_text(*modes) : "modes unreadable") + "; focus " +
                                       (focus ? "software-controlled" : "not software-controlled")));
  }
  return checks;
}

}  // namespace

boost::asio::awaitable<json> doctor(AppHandle app) {
  json checks = json::array();
  checks.push_back(passed("Glimmet", "running on 127.0.0.1:" + std::to_string(control_port())));

  // Cameras on the camera worker; device nodes and programs on the pool.
  auto webcams = [cameras = app->cameras] { return webcam_checks(*cameras); };
  auto webcam_results = co_await run_camera(*app->runtime, std::move(webcams));
  if (webcam_results) {
    for (auto& c : *webcam_results) checks.push_back(std::move(c));
  } else {
    checks.push_back(failed("webcams", camera_refusal(webcam_results.error()).message, "run glimmet doctor again"));
  }
  auto local = [] {
    return local_checks();
  };
  auto local_checks = co_await run_blocking(app->runtime->network(), std::move(local));
  if (local_checks) {
    for (auto& c : *local_checks) checks.push_back(std::move(c));
  } else {
    checks.push_back(failed("local checks", local_checks.error(), "run glimmet doctor again"));
  }

  for (const Source& source : list_sources(*app)) {
    std::string label = "net:" + source.name + " (" + redact_password(source.url) + ")";
    auto started = std::chrono::steady_clock::now();
    auto fetching = net_cam::fetch_network_frame(app->runtime->network(), source.url);
    auto frame = co_await std::move(fetching);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    if (frame) {
      auto size = image::jpeg_size(*frame);
      std::string pixels = size ? std::to_string(size->width) + "x" + std::to_string(size->height) + " " : "";
      checks.push_back(passed(label, "answers with a " + pixels + "JPEG in " + std::to_string(ms) + " ms"));
    } else {
      checks.push_back(failed(label, redact_password(frame.error()) + " (after " + std::to_string(ms) + " ms)",
                              "check that the camera is on and on this network and that its URL is right "
                              "(glimmet add-source " + source.name + " NEW_URL replaces it)"));
    }
  }

  auto lan = co_await run_blocking(app->runtime->network(), [] { return connect::find_lan_address(); });
  if (lan && *lan)
    checks.push_back(passed("local network", "phones can pair at " + **lan));
  else
    checks.push_back(failed("local network", "no local-network address, so phones cannot pair",
                            "connect this computer to the same Wi-Fi or LAN as the phone"));
  auto firewall = co_await run_blocking(app->runtime->network(), [] { return firewall_checks(); });
  if (firewall) {
    for (auto& c : *firewall) checks.push_back(std::move(c));
  } else {
    checks.push_back(failed("firewall", firewall.error(), "run glimmet doctor again"));
  }

  checks.push_back(config_dir_check(config_dir()));
  bool ok = std::all_of(checks.begin(), checks.end(), [](const json& c) { return c["ok"].get<bool>(); });
  co_return json{{"ok", ok}, {"checks", std::move(checks)}};
}

}  // namespace glimmet::api
