// The real binary with --demo-camera: the newcomer's path, and the focus sweep
// at start-up.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "camera_fixture.h"
#include "support/glimmet_process.h"
#include "support/http_client.h"
#include "support/temp_dir.h"

namespace glimmet::test {
namespace {

using nlohmann::json;

TEST(DemoCamera, OffersAFocusableCameraAndItsFrames) {
  GlimmetProcess glimmet({"--headless", "--demo-camera"});
  ASSERT_TRUE(glimmet.wait_ready());
  auto devices = http_get(glimmet.port(), "/api/devices");
  ASSERT_EQ(devices.status, 200u);
  auto best = json::parse(devices.body)["best"];
  EXPECT_EQ(best["name"], "Glimmet Demo Camera");
  EXPECT_EQ(best["focusable"], true);
  auto frame = http_get(glimmet.port(), "/api/frame.jpg?width=640&height=480");
  ASSERT_EQ(frame.status, 200u);
  auto image = decode_jpeg(frame.body);
  ASSERT_TRUE(image.ok);
  EXPECT_EQ(image.width, 640u);
  // Focus is not swept at start-up unless asked for: the lens stays at 0.
  auto controls = json::parse(http_get(glimmet.port(), "/api/controls").body);
  EXPECT_EQ(controls["controls"][0]["value"], 0);
}

TEST(DemoCamera, FocusOnStartSweepsTheDefaultCameraOnce) {
  TempDir config;
  std::filesystem::create_directories(config.path() / "glimmet");
  std::ofstream(config.path() / "glimmet" / "settings.json") << R"({"focusOnStart": true})";
  GlimmetProcess glimmet({"--headless", "--demo-camera"}, 0, {{"XDG_CONFIG_HOME", config.path().string()}});
  ASSERT_TRUE(glimmet.wait_ready());
  // A request that arrives during the sweep waits for it; the lens ends at 120.
  json focus;
  for (int i = 0; i < 100; ++i) {
    auto controls = json::parse(http_get(glimmet.port(), "/api/controls").body);
    focus = controls["controls"][0]["value"];
    if (focus == 120 && controls["controls"][1]["value"] == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(focus, 120);
}

}  // namespace
}  // namespace glimmet::test
