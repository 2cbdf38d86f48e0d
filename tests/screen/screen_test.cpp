// Screen recording and the screen device: the format rule, the body reader's
// refusals, and the unsupported answer once the inputs are valid.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "screen/screen.h"
#include "support/http_client.h"
#include "support/in_process_server.h"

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

TEST(Screen, GrabAndRecordAnswerUnsupported) {
  EXPECT_EQ(screen::screen_grab(std::nullopt), fail(UNSUPPORTED));
  EXPECT_EQ(screen::screen_record("token", 5, screen::VideoFormat::Mp4), fail(UNSUPPORTED));
}

TEST(Screen, RecordEndpointChecksTheBodyThenAnswersUnsupported) {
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
