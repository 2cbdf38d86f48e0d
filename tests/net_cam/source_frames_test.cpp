// Device entries and frames of the sources that are not webcams, called as
// the frame endpoint and the device list call them: registered network
// cameras (fetched from a real camera server), live phones and the screen.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/source_frames.h"
#include "state/registry.h"
#include "screen/screen.h"
#include "support/no_screen.h"
#include "support/run_sync.h"
#include "support/temp_dir.h"
#include "support/test_camera.h"

namespace glimmet::api {
namespace {

using json = nlohmann::json;

class SourceFrames : public testing::Test {
 protected:
  test::TempDir config_;
  test::ScopedEnv xdg_{"XDG_CONFIG_HOME", config_.path().c_str()};
  AppHandle app_ = std::make_shared<App>(std::make_shared<Runtime>());

  std::expected<Response, ApiError> frame(const std::string& device) {
    return test::run_sync(source_frame(app_, device));
  }
  void expect_error(const std::string& device, unsigned status, const std::string& message) {
    auto r = frame(device);
    ASSERT_FALSE(r) << device;
    EXPECT_EQ(r.error().status, status) << device;
    EXPECT_EQ(r.error().message, message) << device;
  }
};

std::string unregistered(const std::string& name) {
  return "no camera source named '" + name + "'. Register it first, e.g. glimmet add-source " + name +
         " http://192.168.1.50:8080/shot.jpg";
}

TEST_F(SourceFrames, NetworkSourceIsFetchedAnewOrReportedMissing) {
  test::TestCamera camera(test::CameraMode::Snapshot);
  ASSERT_TRUE(add_source(*app_, "a", camera.url()));
  test::TestCamera locked_camera(test::CameraMode::Unauthorized);
  ASSERT_TRUE(add_source(*app_, "locked", locked_camera.url()));
  ASSERT_TRUE(add_source(*app_, "tls", "https://cam.example/shot.jpg"));

  for (int i = 0; i < 2; ++i) {
    auto r = frame("net:a");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->payload(), test::sample_jpeg());
    EXPECT_EQ(r->header("content-type"), "image/jpeg");
    EXPECT_EQ(r->header("cache-control"), "no-store, max-age=0");
  }
  EXPECT_EQ(camera.requests().size(), 2u);  // nothing cached between requests

  expect_error("net:A", 404, unregistered("A"));  // names are case-sensitive
  expect_error("net:", 404, unregistered(""));
  expect_error("net:locked", 400, "the camera answered 'HTTP/1.1 401 Unauthorized', not 200 OK");
  expect_error("net:tls", 400,
               "https camera URLs are not supported yet — a phone on your own network serves plain http (e.g. "
               "http://192.168.x.x:8080/shot.jpg). Use that, or an rtsp:// URL.");
}

TEST_F(SourceFrames, ScreenAnswersTheUnsupportedMessageWithoutACapturePath) {
  test::without_screen_capture();
  app_->store.with([](Store& s) { s.screenRestoreToken = "token"; });
  expect_error("screen", 400, std::string(screen::UNSUPPORTED_SCREEN));
}

TEST_F(SourceFrames, LiveFrameIsTheLatestPushOr503) {
  const std::string not_yet = "the phone camera is connected but has not sent a frame yet";
  expect_error("live:", 503, not_yet);
  expect_error("live:nobody", 503, not_yet);
  auto phone = app_->live.open_live_source("phone");
  expect_error("live:phone", 503, not_yet);  // connected, no frame yet

  phone->push_frame(test::sample_jpeg(100, 1));
  auto first = frame("live:phone");
  ASSERT_TRUE(first);
  phone->push_frame(test::sample_jpeg(100, 2));
  // An answer already taken never changes under its reader.
  EXPECT_EQ(first->payload(), test::sample_jpeg(100, 1));
  EXPECT_EQ(first->header("content-type"), "image/jpeg");
  EXPECT_EQ(frame("live:phone")->payload(), test::sample_jpeg(100, 2));
  expect_error("live:Phone", 503, not_yet);

  // A newer stream under the same name takes over; the older one closing later
  // leaves it in place.
  auto newer = app_->live.open_live_source("phone");
  expect_error("live:phone", 503, not_yet);
  newer->push_frame(test::sample_jpeg(100, 3));
  app_->live.close_live_source(phone);
  EXPECT_EQ(frame("live:phone")->payload(), test::sample_jpeg(100, 3));
  app_->live.close_live_source(newer);
  expect_error("live:phone", 503, not_yet);
}

TEST_F(SourceFrames, EntriesListNetworkSourcesInOrderThenConnectedPhones) {
  EXPECT_TRUE(source_entries(*app_).empty());
  ASSERT_TRUE(add_source(*app_, "b", "http://10.0.0.2:8080/shot.jpg"));
  ASSERT_TRUE(add_source(*app_, "a", "rtsp://10.0.0.3/live"));
  auto phone = app_->live.open_live_source("pixel");
  auto gone = app_->live.open_live_source("old");
  app_->live.close_live_source(gone);

  auto entries = source_entries(*app_);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], (json{{"id", "net:b"}, {"name", "b (phone / IP camera)"}, {"url", "http://10.0.0.2:8080/shot.jpg"},
                              {"focusable", false}, {"kind", "network"}}));
  EXPECT_EQ(entries[1]["id"], "net:a");
  EXPECT_EQ(entries[2], (json{{"id", "live:pixel"}, {"name", "pixel (phone camera, live)"}, {"focusable", false},
                              {"kind", "live"}}));
}

}  // namespace
}  // namespace glimmet::api
