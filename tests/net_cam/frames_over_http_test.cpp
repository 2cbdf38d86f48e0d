// Frames and device entries of network, live and screen sources through the
// real control plane: GET /api/frame.jpg and GET /api/devices.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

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

// A camera behind Digest authentication gives its frames byte for byte, and
// no answer but GET /api/sources (and no message) repeats a password.
TEST(FramesOverHttp, CredentialsWorkAndNeverShowInAnswers) {
  InProcessServer server;
  TestCamera camera(CameraMode::Snapshot, CameraAuth{CameraAuth::Kind::Digest, "SHA-256"}, sample_jpeg(5000, 3));
  const std::string where = "127.0.0.1:" + std::to_string(camera.port());
  const std::string stored = "http://Mufasa:Circle%20of%20Life@" + where + "/dir/index.html";
  const std::string shown = "http://Mufasa:***@" + where + "/dir/index.html";
  auto added = http_post_json(server.port(), "/api/sources", json{{"name", "door"}, {"url", " " + stored + " "}}.dump());
  ASSERT_EQ(added.status, 200);
  for (int i = 0; i < 2; ++i) {
    auto frame = http_get(server.port(), "/api/frame.jpg?device=net:door");
    EXPECT_EQ(frame.status, 200);
    EXPECT_EQ(frame.body, sample_jpeg(5000, 3));
  }
  EXPECT_EQ(camera.requests().size(), 4u);  // each frame: the plain request, then the answered challenge

  const std::string closed = "127.0.0.1:" + std::to_string(free_port());
  http_post_json(server.port(), "/api/sources", json{{"name", "gone"}, {"url", "http://admin:s3cret@" + closed + "/x"}}.dump());
  TestCamera rejecting(CameraMode::Snapshot, CameraAuth{CameraAuth::Kind::RejectAll});
  http_post_json(server.port(), "/api/sources",
                 json{{"name", "locked"}, {"url", "http://admin:s3cret@127.0.0.1:" + std::to_string(rejecting.port()) + "/"}}.dump());

  struct Place {
    std::string what;
    HttpResult answer;
    unsigned status;
    std::string expected;  // a text the answer holds, with the password masked
  } places[] = {
      {"device list", http_get(server.port(), "/api/devices"), 200, "\"url\":\"" + shown + "\""},
      {"add answer", added, 200, "\"url\":\"" + shown + "\""},
      {"unreachable camera", http_get(server.port(), "/api/frame.jpg?device=net:gone"), 400,
       "cannot reach the camera at admin:***@" + closed + ": Connection refused"},
      {"camera refusing every credential", http_get(server.port(), "/api/frame.jpg?device=net:locked"), 400,
       "the camera answered 'HTTP/1.1 401 Unauthorized', not 200 OK"},
      {"URL with a wrong scheme",
       http_post_json(server.port(), "/api/sources", json{{"name", "x"}, {"url", "HTTP://admin:s3cret@cam/x"}}.dump()), 400,
       "'HTTP://admin:***@cam/x' is not a camera URL"},
      {"remove answer", http_post_json(server.port(), "/api/sources/remove", json{{"name", "gone"}}.dump()), 200,
       "\"url\":\"" + shown + "\""},
  };
  for (const auto& p : places) {
    EXPECT_EQ(p.answer.status, p.status) << p.what << ": " << p.answer.body;
    EXPECT_NE(p.answer.body.find(p.expected), std::string::npos) << p.what << ": " << p.answer.body;
    for (const char* secret : {"Circle", "s3cret"})
      EXPECT_EQ(p.answer.body.find(secret), std::string::npos) << p.what << ": " << p.answer.body;
  }
  EXPECT_EQ(rejecting.requests().size(), 2u);

  // The registry itself keeps the URL as given (trimmed): GET /api/sources and state.json.
  auto listed = json::parse(http_get(server.port(), "/api/sources").body)["sources"];
  EXPECT_EQ(listed[0]["url"], stored);
  std::ifstream file(server.config_dir() / "state.json");
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_NE(text.str().find(stored), std::string::npos) << text.str();
}

}  // namespace
}  // namespace glimmet
