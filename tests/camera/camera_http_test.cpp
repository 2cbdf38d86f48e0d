// The webcam endpoints over real HTTP, served in-process, on emulated cameras.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/startup_focus.h"
#include "camera_fixture.h"
#include "support/http_client.h"
#include "support/in_process_server.h"
#include "support/test_camera.h"

namespace glimmet::test {
namespace {

using camera::EmulatedCameraConfig;
using camera::Property;
using nlohmann::json;

const char* NO_CAMERA = "No camera found. Plug in a USB webcam — any UVC camera works and no driver is needed.";

json body_of(const HttpResult& r) { return json::parse(r.body); }

TEST(CameraHttp, DevicesListWebcamsFocusableFirstWithTheBest) {
  EmulatedCameraConfig fixed = camera::without_control(EmulatedCameraConfig{}, Property::Focus);
  fixed.card = "Fixed";
  EmulatedCameraConfig moving;
  moving.card = "Moving";
  install_emulated({fixed, moving});
  InProcessServer server;
  server.app().cameras = emulated_service();
  auto r = http_get(server.port(), "/api/devices");
  ASSERT_EQ(r.status, 200u);
  json expected_second = {{"id", "0"}, {"name", "Fixed"}, {"description", "uvcvideo usb-emulated-1"},
                          {"focusable", false}, {"kind", "camera"}};
  json best = {{"id", "1"}, {"name", "Moving"}, {"description", "uvcvideo usb-emulated-2"}, {"focusable", true}};
  json first = best;
  first["kind"] = "camera";
  EXPECT_EQ(body_of(r)["devices"], json::array({first, expected_second}));
  EXPECT_EQ(body_of(r)["best"], best);
  EXPECT_EQ(body_of(r)["note"],
            "focusable = the focus can be set from software. Kinds: camera (a USB/UVC webcam), screen (this "
            "desktop), network (a phone or IP camera you registered). Ask for one with device=<id>.");

  // The default camera is that first one.
  auto frame = http_get(server.port(), "/api/frame.jpg?device=&width=640&height=480");
  ASSERT_EQ(frame.status, 200u);
  auto controls = http_get(server.port(), "/api/controls");
  EXPECT_EQ(body_of(controls)["device"], "1");
}

TEST(CameraHttp, NoWebcamAtAll) {
  install_emulated({});
  InProcessServer server;
  server.app().cameras = emulated_service();
  auto devices = http_get(server.port(), "/api/devices");
  ASSERT_EQ(devices.status, 200u);
  EXPECT_EQ(body_of(devices)["devices"], json::array());
  EXPECT_TRUE(body_of(devices)["best"].is_null());
  for (auto r : {http_get(server.port(), "/api/frame.jpg"), http_get(server.port(), "/api/controls"),
                 http_post_json(server.port(), "/api/focus", "{}")}) {
    EXPECT_EQ(r.status, 404u);
    EXPECT_EQ(body_of(r), json({{"error", NO_CAMERA}}));
  }
}

TEST(CameraHttp, FrameDecodesAtTheRequestedOrSavedSize) {
  install_emulated({EmulatedCameraConfig{}});
  InProcessServer server;
  server.app().cameras = emulated_service();
  struct Case {
    std::string query;
    std::uint32_t width, height;
  } cases[] = {
      {"?device=0&width=1280&height=720", 1280, 720},
      {"?device=0&width=640&height=480", 640, 480},
      {"", 1920, 1080},             // the saved 1920 x 1080
      {"?width=640", 640, 480},     // 640 x 1080: 640 x 480 is the nearest mode
      {"?height=480&width=600", 640, 480},
  };
  for (const auto& c : cases) {
    auto r = http_get(server.port(), "/api/frame.jpg" + c.query);
    ASSERT_EQ(r.status, 200u) << c.query << " " << r.body;
    EXPECT_EQ(r.header("content-type"), "image/jpeg");
    EXPECT_EQ(r.header("cache-control"), "no-store, max-age=0");
    auto image = decode_jpeg(r.body);
    ASSERT_TRUE(image.ok) << image.error;
    EXPECT_EQ(image.width, c.width) << c.query;
    EXPECT_EQ(image.height, c.height) << c.query;
  }
}

TEST(CameraHttp, WebcamFailuresAndUnreadableRequests) {
  EmulatedCameraConfig failing;
  failing.failing_grabs = {6};
  install_emulated({EmulatedCameraConfig{}, failing});
  InProcessServer server;
  server.app().cameras = emulated_service();
  struct Case {
    std::string target;
    unsigned status;
    std::string body;
  } cases[] = {
      {"/api/frame.jpg?device=Screen", 400, R"({"error":"open camera Screen: no camera matches 'Screen'"})"},
      {"/api/frame.jpg?device=1", 400,
       R"({"error":"camera 1 produced no frames: VIDIOC_DQBUF: Input/output error"})"},
      {"/api/controls?device=net:phone", 400, R"({"error":"open camera net:phone: no camera matches 'net:phone'"})"},
      {"/api/frame.jpg?width=abc", 400, ""},
      {"/api/frame.jpg?device=0&device=1", 400, ""},
  };
  for (const auto& c : cases) {
    auto r = http_get(server.port(), c.target);
    EXPECT_EQ(r.status, c.status) << c.target;
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body) << c.target;
    } else {
      EXPECT_TRUE(r.body.starts_with("Failed to deserialize query string: ")) << r.body;
    }
  }
}

TEST(CameraHttp, WarmCamerasOnRequestInTheSettingsAndForAWatch) {
  EmulatedCameraConfig config;
  config.sizes = {{640, 480, {60}}};
  auto cameras = install_emulated({config, config}, /*paced=*/true);
  InProcessServer server;
  server.app().cameras = emulated_service();
  const std::string frame = "/api/frame.jpg?width=640&height=480&device=";

  // The setting at 0: opened and closed for the frame, no age.
  auto cold = http_get(server.port(), frame + "0");
  ASSERT_EQ(cold.status, 200u) << cold.body;
  EXPECT_FALSE(cold.has("x-glimmet-age-ms"));
  EXPECT_EQ(cameras->open_handles(), 0);
  // Asked for by the request (the window's preview does): it stays open, and
  // the next frame is one it already took, with its age.
  ASSERT_EQ(http_get(server.port(), frame + "0&keepWarm=5").status, 200u);
  EXPECT_EQ(cameras->open_handles(), 1);
  auto warm = http_get(server.port(), frame + "0");
  ASSERT_EQ(warm.status, 200u);
  ASSERT_TRUE(warm.has("x-glimmet-age-ms"));
  EXPECT_EQ(cameras->streams_started(0), 2);
  auto refused = http_get(server.port(), frame + "0&keepWarm=601");
  EXPECT_EQ(refused.status, 400u);
  EXPECT_NE(refused.body.find("keepWarm"), std::string::npos) << refused.body;

  // Asked for by the setting, for every frame.
  ASSERT_EQ(http_post_json(server.port(), "/api/settings", R"({"keepWarmSeconds": 30})").status, 200u);
  ASSERT_EQ(http_get(server.port(), frame + "1").status, 200u);
  EXPECT_EQ(cameras->open_handles(), 1);  // camera 0 made way for camera 1
  EXPECT_TRUE(http_get(server.port(), frame + "1").has("x-glimmet-age-ms"));
  EXPECT_EQ(cameras->streams_started(1), 1);

  // A watch keeps its webcam streaming from frame to frame, whatever the setting.
  ASSERT_EQ(http_post_json(server.port(), "/api/settings", "{}").status, 200u);
  auto watched = http_post_json(server.port(), "/api/watch", R"({"device": "0", "until": "change", "timeout": 0.5})");
  EXPECT_EQ(watched.status, 504u) << watched.body;  // the chart never changes
  EXPECT_EQ(cameras->streams_started(0), 3);
  EXPECT_EQ(cameras->open_handles(), 1);

  // A look's frame is kept warm by the setting as well: the look after the
  // one that swept answers from the streaming camera.
  ASSERT_EQ(http_post_json(server.port(), "/api/settings", R"({"keepWarmSeconds": 30})").status, 200u);
  auto swept = http_post_json(server.port(), "/api/look", R"({"device": "0"})");
  ASSERT_EQ(swept.status, 200u) << swept.body;
  EXPECT_EQ(cameras->open_handles(), 1);
  auto kept = http_post_json(server.port(), "/api/look", R"({"device": "0"})");
  ASSERT_EQ(kept.status, 200u) << kept.body;
  EXPECT_EQ(json::parse(kept.header("x-glimmet-look"))["focus"], "kept");
  EXPECT_TRUE(kept.has("x-glimmet-age-ms"));
}

// The spread of the decoded pixel values: 0 for one grey level.
int spread(const DecodedJpeg& image) {
  auto [low, high] = std::minmax_element(image.rgb.begin(), image.rgb.end(),
                                         [](char a, char b) { return std::uint8_t(a) < std::uint8_t(b); });
  return std::uint8_t(*high) - std::uint8_t(*low);
}

// Each frame comes from the camera it names, and the default is the first
// focusable one: here the second, which shows one flat grey.
TEST(CameraHttp, EachWebcamsFrameIsItsOwn) {
  EmulatedCameraConfig scene = camera::without_control(EmulatedCameraConfig{}, Property::Focus);
  EmulatedCameraConfig grey;
  grey.flat_scene = true;
  install_emulated({scene, grey});
  InProcessServer server;
  server.app().cameras = emulated_service();
  for (const char* device : {"", "1", "0", "1", "0"}) {
    SCOPED_TRACE(device);
    auto r = http_get(server.port(), std::string("/api/frame.jpg?width=640&height=480&device=") + device);
    ASSERT_EQ(r.status, 200u) << r.body;
    auto image = decode_jpeg(r.body);
    ASSERT_TRUE(image.ok) << image.error;
    if (std::string(device) == "0") {
      EXPECT_GT(spread(image), 64);
    } else {
      EXPECT_LE(spread(image), 2);
    }
  }
}

// The startup sweep takes the first camera of the list whatever device is saved.
TEST(StartupFocus, SweepsTheFirstCameraNotTheSavedOne) {
  TempDir config;
  ScopedEnv xdg("XDG_CONFIG_HOME", config.path().c_str());
  std::filesystem::create_directories(config.path() / "glimmet");
  std::ofstream(config.path() / "glimmet" / "settings.json") << R"({"device":"1","focusOnStart":true})";
  auto cameras = install_emulated({EmulatedCameraConfig{}, EmulatedCameraConfig{}});
  std::int32_t second_focus = cameras->control_value(1, Property::Focus);
  startup_focus(emulated_service());
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!(cameras->control_value(0, Property::Focus) == 120 &&
           cameras->control_value(0, Property::FocusAuto) == 0 && cameras->open_handles() == 0) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(cameras->control_value(0, Property::Focus), 120);
  EXPECT_EQ(cameras->control_value(0, Property::FocusAuto), 0);
  EXPECT_EQ(cameras->streams_started(1), 0);  // listed, never streamed
  EXPECT_EQ(cameras->control_value(1, Property::Focus), second_focus);
}

TEST(StartupFocus, NoCameraDoesNothingAndSaysNothing) {
  install_emulated({});
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  startup_focus(emulated_service());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // And the process goes on serving.
  InProcessServer server;
  server.app().cameras = emulated_service();
  EXPECT_EQ(http_get(server.port(), "/api/health").status, 200u);
}

TEST(CameraHttp, ControlsRoundTripAndRefusals) {
  auto cameras = install_emulated({EmulatedCameraConfig{}});
  InProcessServer server;
  server.app().cameras = emulated_service();
  auto list = http_get(server.port(), "/api/controls?device=0");
  ASSERT_EQ(list.status, 200u);
  EXPECT_EQ(body_of(list)["controls"].size(), 12u);
  EXPECT_EQ(body_of(list)["controls"][2], json({{"name", "Zoom"}, {"kind", "int"}, {"min", 100}, {"max", 500},
                                                {"step", 1}, {"default", 100}, {"value", 100}}));
  // A unit where the system defines one (V4L2's exposure_absolute), and no
  // member where it does not (Zoom, above).
  EXPECT_EQ(body_of(list)["controls"][5]["name"], "Exposure");
  EXPECT_EQ(body_of(list)["controls"][5]["unit"], "100 µs");

  auto set = http_post_json(server.port(), "/api/controls", R"({"device":"0","name":"zoom","value":150})");
  ASSERT_EQ(set.status, 200u) << set.body;
  EXPECT_EQ(body_of(set), json({{"device", "0"}, {"control", "Zoom"}, {"value", 150}, {"was", 100},
                                {"range", {100, 500}}}));
  auto after = http_get(server.port(), "/api/controls");
  EXPECT_EQ(body_of(after)["controls"][2]["value"], 150);

  int opens = cameras->opens(0);
  auto fraction = http_post_json(server.port(), "/api/controls", R"({"device":"0","name":"zoom","value":1.5})");
  EXPECT_EQ(fraction.status, 422u);
  auto unknown = http_post_json(server.port(), "/api/controls", R"({"device":"0","name":"balance","value":1})");
  EXPECT_EQ(unknown.status, 400u);
  EXPECT_TRUE(body_of(unknown)["error"].get<std::string>().starts_with("no control called 'balance'. This build knows: Focus, FocusAuto, "));
  EXPECT_EQ(cameras->opens(0), opens);  // neither touched the camera
  auto range = http_post_json(server.port(), "/api/controls", R"({"name":"Zoom","value":501})");
  EXPECT_EQ(range.status, 400u);
  EXPECT_EQ(body_of(range)["error"], "Zoom takes 100..500, got 501");
  auto missing = http_post_json(server.port(), "/api/controls", R"({"value":1})");
  EXPECT_EQ(missing.status, 422u);
}

TEST(CameraHttp, SavedDeviceIsUsedWhenTheRequestNamesNone) {
  install_emulated({EmulatedCameraConfig{}, camera::without_control(EmulatedCameraConfig{}, Property::Zoom)});
  InProcessServer server;
  server.app().cameras = emulated_service();
  auto settings = server.app().settings.copy();
  settings.device = "1";
  server.app().settings.replace(settings);
  auto r = http_get(server.port(), "/api/controls");
  ASSERT_EQ(r.status, 200u);
  EXPECT_EQ(body_of(r)["device"], "1");
  EXPECT_EQ(body_of(r)["controls"].size(), 11u);
}

TEST(CameraHttp, FocusSweepLocksTheInFocusPosition) {
  auto cameras = install_emulated({EmulatedCameraConfig{}});
  InProcessServer server;
  server.app().cameras = emulated_service();
  auto r = http_post_json(server.port(), "/api/focus", "{}");
  ASSERT_EQ(r.status, 200u) << r.body;
  json answer = body_of(r);
  EXPECT_EQ(answer["device"], "0");
  EXPECT_EQ(answer["sweep"]["focus"], 120);
  EXPECT_EQ(answer["sweep"]["range"], json::array({0, 250}));
  EXPECT_EQ(answer["sweep"]["samples"].size(), 24u);
  EXPECT_TRUE(answer["sweep"]["sharpness"].is_number_float());
  EXPECT_EQ(cameras->control_value(0, Property::Focus), 120);

  auto fixed = http_post_json(server.port(), "/api/focus", R"({"device":"7","width":null})");
  EXPECT_EQ(fixed.status, 400u);
  auto bad = http_post_json(server.port(), "/api/focus", R"({"width":-1})");
  EXPECT_EQ(bad.status, 422u);
}

// POST /api/look answers the frame with its facts and what was done about the
// focus: swept the first time, kept while nothing moved, swept again after the
// lens was moved through POST /api/controls or when asked.
TEST(CameraHttp, LookKeepsTheFocusUntilTheLensMovesOrARefocusIsAsked) {
  auto cameras = install_emulated({EmulatedCameraConfig{}});
  InProcessServer server;
  server.app().cameras = emulated_service();
  struct Step {
    const char* body;
    const char* focus;   // what the look did
    const char* reason;  // why it swept
  } steps[] = {
      {"{}", "swept", "no-sweep"},
      {R"({"device":"0"})", "kept", nullptr},
      {"move", "swept", "lens-moved"},
      {R"({"refocus":false})", "kept", nullptr},
      {R"({"refocus":true})", "swept", "refocus"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.body);
    const char* body = step.body;
    if (std::string(body) == "move") {
      ASSERT_EQ(http_post_json(server.port(), "/api/controls", R"({"name":"focus","value":0})").status, 200u);
      body = "{}";
    }
    auto r = http_post_json(server.port(), "/api/look", body);
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_TRUE(decode_jpeg(r.body).ok);
    EXPECT_EQ(r.header("x-glimmet-device"), "0");
    EXPECT_EQ(r.header("x-glimmet-focus"), "120");
    json look = json::parse(r.header("x-glimmet-look"));
    EXPECT_EQ(look["focus"], step.focus) << look;
    if (step.reason) {
      EXPECT_EQ(look["reason"], step.reason);
      EXPECT_EQ(look["sweep"]["focus"], 120);
      EXPECT_EQ(look["sweep"]["samples"].size(), 24u);
    } else {
      EXPECT_EQ(look["position"], 120);
      EXPECT_EQ(look["measured"], "frame");
      EXPECT_GE(look["sharpness"].get<double>(), 0.7 * look["reference"].get<double>());
      EXPECT_GT(look["reference"].get<double>(), 0);
    }
  }
  EXPECT_EQ(cameras->control_value(0, Property::Focus), 120);

  // A phone has no lens: its frame, and the reason there was no focusing.
  server.app().live.open_live_source("phone")->push_frame(sample_jpeg());
  auto phone = http_post_json(server.port(), "/api/look", R"({"device":"live:phone","refocus":true})");
  ASSERT_EQ(phone.status, 200u) << phone.body;
  EXPECT_EQ(phone.body, sample_jpeg());
  EXPECT_EQ(json::parse(phone.header("x-glimmet-look")),
            json({{"focus", "none"}, {"reason", "live:phone is not a webcam, so there is no lens to focus"}}));
  EXPECT_EQ(http_post_json(server.port(), "/api/look", R"({"refocus":"yes"})").status, 422u);
  EXPECT_EQ(http_post_json(server.port(), "/api/look", R"({"device":"net:ghost"})").status, 404u);
}

TEST(CameraHttp, AFrameRequestedDuringASweepComesAfterItAndIsSharp) {
  auto cameras = install_emulated({EmulatedCameraConfig{}}, /*paced=*/true);
  InProcessServer server;
  server.app().cameras = emulated_service();
  auto blurred = http_get(server.port(), "/api/frame.jpg?width=640&height=480");
  ASSERT_EQ(blurred.status, 200u);
  double blurred_sharpness = decoded_sharpness(decode_jpeg(blurred.body));

  std::atomic<bool> swept{false};
  std::thread sweep([&] {
    auto r = http_post_json(server.port(), "/api/focus", "{}");
    EXPECT_EQ(r.status, 200u);
    swept = true;
  });
  // The sweep has started its stream: the frame request has to wait for it.
  while (cameras->streams_started(0) < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto frame = http_get(server.port(), "/api/frame.jpg?width=640&height=480");
  ASSERT_EQ(frame.status, 200u);
  EXPECT_EQ(cameras->control_value(0, Property::Focus), 120);
  double sharp = decoded_sharpness(decode_jpeg(frame.body));
  EXPECT_GT(sharp, 10 * blurred_sharpness);
  sweep.join();
  EXPECT_TRUE(swept);
}

TEST(CameraHttp, ACrashInTheSweepIsA500AndTheCameraStaysUsable) {
  EmulatedCameraConfig config;
  config.throwing_grabs = {2};
  install_emulated({config});
  InProcessServer server;
  server.app().cameras = emulated_service();
  auto r = http_post_json(server.port(), "/api/focus", R"({"device":"0"})");
  EXPECT_EQ(r.status, 500u);
  EXPECT_TRUE(body_of(r).contains("error"));
  EXPECT_EQ(http_get(server.port(), "/api/frame.jpg?device=0&width=640&height=480").status, 200u);
}

}  // namespace
}  // namespace glimmet::test
