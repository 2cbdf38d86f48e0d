// Screen recording and the screen device where no capture path exists (no
// session bus, no DISPLAY): the format and length rules, the body reader's
// refusals, and the unsupported answer once the inputs are valid.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "screen/screen.h"
#include "support/http_client.h"
#include "support/in_process_server.h"
#include "support/temp_dir.h"

namespace glimmet {
namespace {

using json = nlohmann::json;
using namespace test;

const std::string UNSUPPORTED(screen::UNSUPPORTED_SCREEN);

TEST(Screen, VideoFormatRule) {
  using screen::VideoFormat;
  struct Case {
    std::optional<std::string> format;
    Result<VideoFormat> expected;
  } cases[] = {
      {std::nullopt, VideoFormat::Webm},
      {"", VideoFormat::Webm},
      {"webm", VideoFormat::Webm},
      {"WebM", VideoFormat::Webm},
      {"MP4", VideoFormat::Mp4},
      {"avi", fail("unknown video format 'avi' (use webm or mp4)")},
      {"AVI", fail("unknown video format 'avi' (use webm or mp4)")},
      {" mp4", fail("unknown video format ' mp4' (use webm or mp4)")},  // no trimming
      {"ÀVI", fail("unknown video format 'àvi' (use webm or mp4)")},     // Unicode lower-casing
  };
  for (const auto& c : cases) EXPECT_EQ(screen::video_format(c.format), c.expected) << c.format.value_or("<none>");
}

TEST(Screen, RecordLengthRule) {
  std::string too_long = "secs must be between 1 and 120 (got 121); record longer stretches as several recordings";
  struct Case {
    std::optional<std::uint32_t> secs;
    Result<std::uint32_t> expected;
  } cases[] = {
      {std::nullopt, 5u},
      {1u, 1u},
      {120u, 120u},
      {121u, fail(too_long)},
      {0u, fail("secs must be between 1 and 120 (got 0); record longer stretches as several recordings")},
  };
  for (const auto& c : cases) EXPECT_EQ(screen::record_secs(c.secs), c.expected) << c.secs.value_or(999);
}

// Neither a portal nor an X display: no session bus address, no bus socket in
// the runtime directory, no DISPLAY.
class NoCapturePath : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("DISPLAY");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
  }
  TempDir runtime_;
};

TEST_F(NoCapturePath, GrabAndRecordAnswerUnsupported) {
  EXPECT_EQ(screen::screen_path(), std::nullopt);
  auto grab = screen::screen_grab(std::nullopt);
  ASSERT_FALSE(grab);
  EXPECT_EQ(grab.error(), UNSUPPORTED);
  auto recording = screen::screen_record("token", 5, screen::VideoFormat::Mp4);
  ASSERT_FALSE(recording);
  EXPECT_EQ(recording.error(), UNSUPPORTED);

  InProcessServer server;
  auto frame = http_get(server.port(), "/api/frame.jpg?device=screen");
  EXPECT_EQ(frame.status, 400u);
  EXPECT_EQ(json::parse(frame.body), (json{{"error", UNSUPPORTED}}));
  for (const auto& device : json::parse(http_get(server.port(), "/api/devices").body)["devices"])
    EXPECT_NE(device["id"], "screen") << "listed without a capture path";
}

TEST_F(NoCapturePath, RecordEndpointChecksTheBodyThenAnswersUnsupported) {
  InProcessServer server;
  struct Case {
    std::string body;
    unsigned status;
    std::string error;  // the JSON error for 400; empty for a plain-text refusal
  } cases[] = {
      {"{}", 400, UNSUPPORTED},
      {R"({"secs":null,"format":null,"other":[1]})", 400, UNSUPPORTED},
      {R"({"format":"MP4","secs":30})", 400, UNSUPPORTED},
      {R"({"format":""})", 400, UNSUPPORTED},
      {R"({"format":"AVI","secs":1})", 400, "unknown video format 'avi' (use webm or mp4)"},
      {R"({"format":"avi","secs":500})", 400, "unknown video format 'avi' (use webm or mp4)"},  // format first
      {R"({"secs":121})", 400, "secs must be between 1 and 120 (got 121); record longer stretches as several recordings"},
      {R"({"secs":0})", 400, "secs must be between 1 and 120 (got 0); record longer stretches as several recordings"},
      {R"({"secs":-1})", 422, ""},
      {R"({"secs":1.5})", 422, ""},
      {R"({"secs":4294967296})", 422, ""},
      {R"({"format":5})", 422, ""},
      {R"({"format":"webm","format":"mp4"})", 422, ""},
  };
  for (const auto& c : cases) {
    auto r = http_post_json(server.port(), "/api/screen/record", c.body);
    EXPECT_EQ(r.status, c.status) << c.body << " " << r.body;
    if (!c.error.empty()) {
      EXPECT_EQ(json::parse(r.body), (json{{"error", c.error}})) << c.body;
    }
  }
  EXPECT_EQ(http_get(server.port(), "/api/screen/record").status, 405);
}

}  // namespace
}  // namespace glimmet
