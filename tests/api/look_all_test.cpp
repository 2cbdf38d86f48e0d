// One picture of every device at once, through the MCP tool on the control
// plane's /mcp (in-process backend) and `glimmet look --all` (over HTTP):
// a webcam, a network camera that fails and a phone streaming live.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "camera/camera_fixture.h"
#include "cli/run_cli.h"
#include "support/http_client.h"
#include "support/in_process_server.h"
#include "support/temp_dir.h"
#include "support/test_camera.h"

namespace glimmet::test {
namespace {

using Json = nlohmann::json;

std::string base64_decode(const std::string& text) {
  static const std::string ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char ch : text) {
    auto at = ALPHABET.find(ch);
    if (at == std::string::npos) break;
    bits = bits << 6 | static_cast<std::uint32_t>(at);
    if ((count += 6) >= 8) out += static_cast<char>(bits >> (count -= 8) & 0xFF);
  }
  return out;
}

struct Scene {
  Scene() {
    install_emulated({camera::EmulatedCameraConfig{}});
    server.app().cameras = emulated_service();
    // A registered camera that refuses every request.
    EXPECT_EQ(http_post_json(server.port(), "/api/sources",
                             Json{{"name", "door"}, {"url", refusing.url()}}.dump()).status, 200u);
    live = server.app().live.open_live_source("pixel");
    live->push_frame(sample_jpeg(300, 5));
  }
  InProcessServer server;
  TestCamera refusing{CameraMode::Unauthorized};
  live::LiveSourcePtr live;
};

TEST(LookAll, McpGivesOnePictureADeviceAndReportsTheOneThatFails) {
  Scene scene;
  Json call = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"},
               {"params", {{"name", "look_all"}, {"arguments", {{"max_side", 800}}}}}};
  auto answer = http_request(scene.server.port(), "POST", "/mcp", call.dump(),
                             {{"Content-Type", "application/json"}, {"Accept", "application/json, text/event-stream"}});
  ASSERT_EQ(answer.status, 200u) << answer.body;
  Json result = Json::parse(answer.body)["result"];
  EXPECT_EQ(result["isError"], false) << result;
  const Json& content = result["content"];
  EXPECT_EQ(content[0]["text"], "2 of 3 devices gave a picture; each picture follows the line that names it.");

  std::vector<std::string> texts;
  std::vector<std::string> images;
  for (const Json& item : content) {
    if (item["type"] == "text") texts.push_back(item["text"]);
    if (item["type"] == "image") images.push_back(base64_decode(item["data"]));
  }
  ASSERT_EQ(texts.size(), 4u) << content;
  ASSERT_EQ(images.size(), 2u);
  // In the device list's order: the webcam (scaled to 800 on its long side), the
  // failing network camera, the phone's frame as it sent it.
  EXPECT_EQ(texts[1].rfind("device 0, 800x450 ", 0), 0u) << texts[1];
  EXPECT_NE(texts[1].find("(scaled down from 1920x1080 "), std::string::npos) << texts[1];
  EXPECT_NE(texts[1].find("; camera, 1920x1080 MJPEG 30fps"), std::string::npos) << texts[1];
  unsigned width = 0, height = 0;
  EXPECT_TRUE(decodes_as_jpeg(images[0], &width, &height));
  EXPECT_EQ(width, 800u);
  EXPECT_EQ(height, 450u);
  EXPECT_EQ(texts[2].rfind("device net:door (network): no picture: ", 0), 0u) << texts[2];
  EXPECT_EQ(texts[3].rfind("device live:pixel, ", 0), 0u) << texts[3];
  EXPECT_NE(texts[3].find("; live, captured "), std::string::npos) << texts[3];
  EXPECT_EQ(images[1], sample_jpeg(300, 5));
}

TEST(LookAll, CommandLineWritesAFileADeviceAndOneLineEach) {
  Scene scene;
  TempDir cwd;
  auto run = run_cli({"look", "--all", "--json"}, scene.server.port(), cwd.path());
  ASSERT_EQ(run.status, 0) << run.err;
  Json lines = Json::parse(run.out)["devices"];
  ASSERT_EQ(lines.size(), 3u) << run.out;
  EXPECT_EQ(lines[0]["device"], "0");
  EXPECT_EQ(lines[0]["frame"]["kind"], "camera");
  EXPECT_EQ(lines[0]["size"], "1920x1080");
  EXPECT_EQ(lines[1]["device"], "net:door");
  EXPECT_TRUE(lines[1].contains("error"));
  EXPECT_EQ(lines[2]["frame"]["device"], "live:pixel");
  std::ifstream file(cwd.path() / "look-live-pixel.jpg", std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  EXPECT_EQ(bytes.str(), sample_jpeg(300, 5));
  EXPECT_TRUE(std::filesystem::exists(cwd.path() / "look-0.jpg"));
  EXPECT_FALSE(std::filesystem::exists(cwd.path() / "look-net-door.jpg"));

  auto text = run_cli({"look", "--all", "--max-side", "640"}, scene.server.port(), cwd.path());
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("look-0.jpg  device 0  640x360  "), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("-  device net:door  failed: "), std::string::npos) << text.out;
}

}  // namespace
}  // namespace glimmet::test
