// What a frame answer says about its picture: the X-Glimmet-* headers on each
// device kind over real HTTP, their exposure to the window page, and the same
// facts as the HTTP client reads them back.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "camera/camera_fixture.h"
#include "client/api_client.h"
#include "support/http_client.h"
#include "support/in_process_server.h"
#include "support/test_camera.h"

namespace glimmet::test {
namespace {

const std::regex RFC3339_MS(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");

TEST(FrameFacts, EachKindSaysWhatItIsAndWhenItWasTaken) {
  install_emulated({camera::EmulatedCameraConfig{}});
  InProcessServer server;
  server.app().cameras = emulated_service();
  TestCamera network(CameraMode::Snapshot);
  ASSERT_EQ(http_post_json(server.port(), "/api/sources", R"({"name":"door","url":")" + network.url() + R"("})").status,
            200u);
  auto live = server.app().live.open_live_source("pixel");
  live->push_frame(sample_jpeg(300, 5));

  auto webcam = http_get(server.port(), "/api/frame.jpg?device=0&width=1280&height=720");
  ASSERT_EQ(webcam.status, 200u) << webcam.body;
  EXPECT_EQ(webcam.header("x-glimmet-device"), "0");
  EXPECT_EQ(webcam.header("x-glimmet-kind"), "camera");
  EXPECT_EQ(webcam.header("x-glimmet-mode"), "1280x720 MJPEG 30fps");
  EXPECT_TRUE(std::regex_match(webcam.header("x-glimmet-focus"), std::regex(R"(\d+)"))) << webcam.header("x-glimmet-focus");
  EXPECT_TRUE(std::regex_match(webcam.header("x-glimmet-captured-at"), RFC3339_MS)) << webcam.header("x-glimmet-captured-at");
  EXPECT_FALSE(webcam.has("x-glimmet-age-ms"));

  auto net = http_get(server.port(), "/api/frame.jpg?device=net:door");
  ASSERT_EQ(net.status, 200u);
  EXPECT_EQ(net.body, sample_jpeg());  // the source's bytes, untouched
  EXPECT_EQ(net.header("x-glimmet-device"), "net:door");
  EXPECT_EQ(net.header("x-glimmet-kind"), "network");
  EXPECT_TRUE(std::regex_match(net.header("x-glimmet-captured-at"), RFC3339_MS));
  EXPECT_FALSE(net.has("x-glimmet-mode"));
  EXPECT_FALSE(net.has("x-glimmet-age-ms"));

  // A live frame keeps the time it arrived; its age grows while nothing is pushed.
  auto first = http_get(server.port(), "/api/frame.jpg?device=live:pixel");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto later = http_get(server.port(), "/api/frame.jpg?device=live:pixel");
  ASSERT_EQ(first.status, 200u);
  ASSERT_EQ(later.status, 200u);
  EXPECT_EQ(later.header("x-glimmet-kind"), "live");
  EXPECT_EQ(later.header("x-glimmet-device"), "live:pixel");
  EXPECT_EQ(first.header("x-glimmet-captured-at"), later.header("x-glimmet-captured-at"));
  long age_first = std::stol(first.header("x-glimmet-age-ms"));
  long age_later = std::stol(later.header("x-glimmet-age-ms"));
  EXPECT_GE(age_later - age_first, 250) << age_first << " then " << age_later;
  live->push_frame(sample_jpeg(400, 6));
  auto fresh = http_get(server.port(), "/api/frame.jpg?device=live:pixel");
  EXPECT_LT(std::stol(fresh.header("x-glimmet-age-ms")), age_later);

  // The HTTP client reads the same facts back.
  client::ApiClient api(server.port());
  auto reply = api.frame(client::FrameAsk{"live:pixel", {}, {}});
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->jpeg, sample_jpeg(400, 6));
  EXPECT_EQ(reply->facts.device, "live:pixel");
  EXPECT_EQ(reply->facts.kind, "live");
  EXPECT_EQ(reply->facts.captured_at, fresh.header("x-glimmet-captured-at"));
  ASSERT_TRUE(reply->facts.age_ms.has_value());
}

TEST(FrameFacts, TheWindowPageMayReadThemAndOddIdsStayOneHeader) {
  install_emulated({camera::EmulatedCameraConfig{}});
  InProcessServer server;
  server.app().cameras = emulated_service();
  auto window = http_get(server.port(), "/api/frame.jpg?device=0&width=640&height=480",
                         {{"Origin", "glimmet://app"}});
  ASSERT_EQ(window.status, 200u);
  std::string exposed = window.header("access-control-expose-headers");
  for (const char* name : {"X-Glimmet-Device", "X-Glimmet-Kind", "X-Glimmet-Captured-At", "X-Glimmet-Age-Ms",
                           "X-Glimmet-Mode", "X-Glimmet-Focus"})
    EXPECT_NE(exposed.find(name), std::string::npos) << name;
  // Other answers expose nothing.
  EXPECT_FALSE(http_get(server.port(), "/api/devices", {{"Origin", "glimmet://app"}}).has("access-control-expose-headers"));

  // A live name with line breaks cannot split the answer's headers.
  auto live = server.app().live.open_live_source("a\r\nX-Evil: 1");
  live->push_frame(sample_jpeg());
  auto odd = http_get(server.port(), "/api/frame.jpg?device=live:a%0D%0AX-Evil:%201");
  ASSERT_EQ(odd.status, 200u);
  EXPECT_FALSE(odd.has("x-evil"));
  EXPECT_EQ(odd.header("x-glimmet-device"), "live:a%0D%0AX-Evil: 1");
}

}  // namespace
}  // namespace glimmet::test
