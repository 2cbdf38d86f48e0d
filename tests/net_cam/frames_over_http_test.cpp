// Frames and device entries of network, live and screen sources through the
// real control plane: GET /api/frame.jpg and GET /api/devices.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "screen/screen.h"
#include "support/no_screen.h"
#include "support/http_client.h"
#include "support/in_process_server.h"
#include "support/test_camera.h"

namespace glimmet {
namespace {

using json = nlohmann::json;
using namespace test;

TEST(FramesOverHttp, EveryKindAnswersWithItsStatus) {
  without_screen_capture();
  InProcessServer server;
  TestCamera camera(CameraMode::Snapshot);
  ASSERT_EQ(http_post_json(server.port(), "/api/sources", json{{"name", "phone"}, {"url", camera.url()}}.dump()).status,
            200);
  auto live = server.app().live.open_live_source("pixel");
  live->push_frame(sample_jpeg(300, 5));

  auto net = http_get(server.port(), "/api/frame.jpg?device=net:phone&width=10&nonce=1");
  EXPECT_EQ(net.status, 200);
  EXPECT_EQ(net.body, sample_jpeg());
  EXPECT_EQ(net.header("content-type"), "image/jpeg");
  EXPECT_EQ(net.header("cache-control"), "no-store, max-age=0");

  auto phone = http_get(server.port(), "/api/frame.jpg?device=live:pixel");
  EXPECT_EQ(phone.status, 200);
  EXPECT_EQ(phone.body, sample_jpeg(300, 5));
  EXPECT_EQ(phone.header("content-length"), "300");

  struct Case {
    std::string device;
    unsigned status;
    std::string error;
  } cases[] = {
      {"screen", 400, std::string(screen::UNSUPPORTED_SCREEN)},
      {"live:", 503, "the phone camera is connected but has not sent a frame yet"},
      {"live:nobody", 503, "the phone camera is connected but has not sent a frame yet"},
      {"net:Phone", 404,
       "no camera source named 'Phone'. Register it first, e.g. glimmet add-source Phone "
       "http://192.168.1.50:8080/shot.jpg"},
  };
  for (const auto& c : cases) {
    auto r = http_get(server.port(), "/api/frame.jpg?device=" + c.device);
    EXPECT_EQ(r.status, c.status) << c.device;
    EXPECT_EQ(r.header("content-type"), "application/json") << c.device;
    EXPECT_EQ(json::parse(r.body), (json{{"error", c.error}})) << c.device;
  }
}

TEST(FramesOverHttp, DeviceListShowsSourcesAfterWebcamsInOrder) {
  without_screen_capture();  // the screen would come last
  InProcessServer server;
  for (const char* name : {"b", "a"})
    http_post_json(server.port(), "/api/sources", json{{"name", name}, {"url", "http://10.0.0.9:8080/shot.jpg"}}.dump());
  auto phone = server.app().live.open_live_source("pixel");
  auto list = json::parse(http_get(server.port(), "/api/devices").body)["devices"];
  std::vector<std::string> ids;
  for (const auto& d : list)
    if (d["kind"] != "camera") ids.push_back(d["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"net:b", "net:a", "live:pixel"}));
  // Webcams, if this machine has any, come first.
  for (std::size_t i = 0; i + ids.size() < list.size(); ++i) EXPECT_EQ(list[i]["kind"], "camera");

  server.app().live.close_live_source(phone);
  list = json::parse(http_get(server.port(), "/api/devices").body)["devices"];
  EXPECT_EQ(list.back()["id"], "net:a");
}

}  // namespace
}  // namespace glimmet
