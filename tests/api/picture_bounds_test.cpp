// Pictures from a camera that ask too much of the decoder, through the MCP
// tools of the control plane's /mcp (in-process backend, real HTTP stack):
// refused with the reason when over the bounds, and sized off the threads that
// serve connections, so that other clients are answered meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "image/encode.h"
#include "support/frame_size.h"
#include "support/http_client.h"
#include "support/in_process_server.h"
#include "support/test_camera.h"

namespace glimmet::test {
namespace {

using Json = nlohmann::json;

// A real 16x16 picture: a few hundred bytes, whatever its header is made to claim.
std::string small_picture() { return *image::encode_jpeg(std::string(16 * 16 * 3, char(120)), 16, 16); }

Json call_tool(std::uint16_t port, const std::string& tool, const Json& arguments) {
  Json call = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"},
               {"params", {{"name", tool}, {"arguments", arguments}}}};
  auto answer = http_request(port, "POST", "/mcp", call.dump(),
                             {{"Content-Type", "application/json"}, {"Accept", "application/json, text/event-stream"}});
  EXPECT_EQ(answer.status, 200u) << answer.body;
  return Json::parse(answer.body)["result"];
}

std::string text_of(const Json& result) {
  for (const Json& item : result["content"])
    if (item["type"] == "text") return item["text"];
  return "";
}

void register_source(InProcessServer& server, const std::string& name, const std::string& url) {
  ASSERT_EQ(http_post_json(server.port(), "/api/sources", Json{{"name", name}, {"url", url}}.dump()).status, 200u);
}

TEST(PictureBounds, AFrameHeaderClaimingTooManyPixelsIsRefusedWithTheReason) {
  InProcessServer server;
  TestCamera huge(CameraMode::Snapshot, with_frame_size(small_picture(), 65500, 65500));
  register_source(server, "huge", huge.url());
  for (const char* tool : {"snap", "watch"}) {
    Json result = call_tool(server.port(), tool, {{"device", "net:huge"}, {"timeout", 5}});
    EXPECT_EQ(result["isError"], true) << tool << ": " << result;
    EXPECT_NE(text_of(result).find("the picture is 65500x65500 pixels, more than Glimmet decodes (100 megapixels)"),
              std::string::npos)
        << tool << ": " << text_of(result);
  }
}

TEST(PictureBounds, HealthIsAnsweredWhileLargeFramesAreSized) {
  InProcessServer server;
  // Within the budget, and slow to decode: 100 megapixels.
  TestCamera large(CameraMode::Snapshot, with_frame_size(small_picture(), 10000, 10000));
  register_source(server, "large", large.url());

  // Two at once, so that both connection threads would be held if sizing ran on them.
  std::atomic<int> finished{0};
  Json results[2];
  std::thread calls[2];
  for (int i = 0; i < 2; ++i)
    calls[i] = std::thread([&, i] {
      results[i] = call_tool(server.port(), "snap", {{"device", "net:large"}});
      ++finished;
    });
  // Once the camera has both requests, their frames are on the way to sizing.
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (large.requests().size() < 2 && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  int answered_meanwhile = 0;
  while (finished.load() == 0 && answered_meanwhile < 5) {
    auto health = http_get(server.port(), "/api/health");
    EXPECT_EQ(health.status, 200u);
    if (finished.load() == 0) ++answered_meanwhile;
  }
  for (auto& call : calls) call.join();
  EXPECT_EQ(answered_meanwhile, 5);
  for (const Json& result : results) {
    EXPECT_EQ(result["isError"], false) << result;
    EXPECT_EQ(text_of(result).rfind("device net:large, 1568x1568 ", 0), 0u) << text_of(result);
    EXPECT_NE(text_of(result).find("(scaled down from 10000x10000 "), std::string::npos) << text_of(result);
  }
}

}  // namespace
}  // namespace glimmet::test
