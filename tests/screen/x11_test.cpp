// The X11 path under a virtual X server (run by CTest through xvfb-run with a
// 320×240 screen): a known picture on the root window comes back from
// /api/frame.jpg?device=screen, and POST /api/screen/record gives real videos.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <nlohmann/json.hpp>

#include "camera/camera_fixture.h"
#include "screen/screen.h"
#include "screen_helpers.h"
#include "support/http_client.h"
#include "support/in_process_server.h"
#include "support/temp_dir.h"

// Last: Xlib defines macros (Status, None) that clash with names above.
#include <X11/Xlib.h>

namespace glimmet {
namespace {

using json = nlohmann::json;
using namespace test;

struct Rgb {
  int r, g, b;
};

// Left half red; right half green above blue.
constexpr Rgb RED{220, 30, 30}, GREEN{30, 200, 60}, BLUE{40, 50, 210};

class X11Screen : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (!display) GTEST_SKIP() << "needs an X server: run through CTest (xvfb-run)";
    display_name_ = display;
    // No session bus here: the X11 path is the one that serves.
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    x_ = XOpenDisplay(display);
    ASSERT_NE(x_, nullptr);
    Window root = DefaultRootWindow(x_);
    width_ = DisplayWidth(x_, DefaultScreen(x_));
    height_ = DisplayHeight(x_, DefaultScreen(x_));
    Pixmap picture = XCreatePixmap(x_, root, width_, height_, DefaultDepth(x_, DefaultScreen(x_)));
    GC gc = XCreateGC(x_, picture, 0, nullptr);
    auto fill = [&](Rgb c, int x, int y, int w, int h) {
      XSetForeground(x_, gc, (unsigned long)(c.r << 16 | c.g << 8 | c.b));
      XFillRectangle(x_, picture, gc, x, y, w, h);
    };
    fill(RED, 0, 0, width_ / 2, height_);
    fill(GREEN, width_ / 2, 0, width_ - width_ / 2, height_ / 2);
    fill(BLUE, width_ / 2, height_ / 2, width_ - width_ / 2, height_ - height_ / 2);
    XSetWindowBackgroundPixmap(x_, root, picture);
    XClearWindow(x_, root);
    XFreeGC(x_, gc);
    XFreePixmap(x_, picture);
    XSync(x_, False);
  }
  void TearDown() override {
    if (x_) XCloseDisplay(x_);
    if (!display_name_.empty()) ::setenv("DISPLAY", display_name_.c_str(), 1);
  }

  TempDir runtime_;
  Display* x_ = nullptr;
  std::string display_name_;
  int width_ = 0, height_ = 0;
};

void expect_near(const DecodedJpeg& image, int x, int y, Rgb want) {
  const auto* p = reinterpret_cast<const unsigned char*>(image.rgb.data()) + (std::size_t(y) * image.width + x) * 3;
  EXPECT_NEAR(p[0], want.r, 12) << "red at " << x << "," << y;
  EXPECT_NEAR(p[1], want.g, 12) << "green at " << x << "," << y;
  EXPECT_NEAR(p[2], want.b, 12) << "blue at " << x << "," << y;
}

TEST_F(X11Screen, FrameIsTheRootWindowAtItsSizeAndColours) {
  InProcessServer server;
  auto r = http_get(server.port(), "/api/frame.jpg?device=screen");
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.header("content-type"), "image/jpeg");
  auto image = decode_jpeg(r.body);
  ASSERT_TRUE(image.ok) << image.error;
  EXPECT_EQ(image.width, unsigned(width_));
  EXPECT_EQ(image.height, unsigned(height_));
  // Encoded like webcam frames: JFIF, 4:2:0.
  EXPECT_TRUE(image.jfif);
  EXPECT_EQ(image.luma_h, 2);
  EXPECT_EQ(image.chroma_h, 1);
  expect_near(image, width_ / 4, height_ / 2, RED);
  expect_near(image, width_ * 3 / 4, height_ / 4, GREEN);
  expect_near(image, width_ * 3 / 4, height_ * 3 / 4, BLUE);
  expect_near(image, 2, 2, RED);                      // the corners too: no offset, no crop
  expect_near(image, width_ - 3, height_ - 3, BLUE);

  auto devices = json::parse(http_get(server.port(), "/api/devices").body)["devices"];
  ASSERT_FALSE(devices.empty());
  EXPECT_EQ(devices.back()["id"], "screen");
  EXPECT_EQ(devices.back()["kind"], "screen");
  EXPECT_EQ(devices.back()["note"], "captured from the X display");
}

TEST_F(X11Screen, ADisplayWithoutAServerGetsASentenceToActOn) {
  InProcessServer server;
  ::setenv("DISPLAY", ":237", 1);
  auto r = http_get(server.port(), "/api/frame.jpg?device=screen");
  EXPECT_EQ(r.status, 400u);
  EXPECT_EQ(json::parse(r.body)["error"],
            "no X server answers on display ':237' (DISPLAY); start Glimmet inside the desktop session, or set "
            "DISPLAY to a running X server");
}

TEST_F(X11Screen, RecordingsAreRealVideosOneAtATime) {
  InProcessServer server;
  TempDir out;
  auto webm = std::async(std::launch::async, [&] {
    return http_post_json(server.port(), "/api/screen/record", R"({"secs":2,"format":"WebM"})");
  });
  // Started once the first holds the slot (the request is on its way at once).
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  auto second = http_post_json(server.port(), "/api/screen/record", R"({"secs":1})");
  EXPECT_EQ(second.status, 409u);
  EXPECT_EQ(json::parse(second.body), (json{{"error", std::string(screen::RECORDING_BUSY)}}));

  auto r = webm.get();
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.header("content-type"), "video/webm");
  auto found = discover_video(r.body, out.path() / "clip.webm");
  ASSERT_TRUE(found.seconds) << found.report;
  EXPECT_NEAR(*found.seconds, 2.0, 0.4) << found.report;
  EXPECT_NE(found.report.find("VP8"), std::string::npos) << found.report;
  EXPECT_NE(found.report.find("Width: " + std::to_string(width_)), std::string::npos) << found.report;

  auto mp4 = http_post_json(server.port(), "/api/screen/record", R"({"secs":1,"format":"mp4"})");
  ASSERT_EQ(mp4.status, 200u) << mp4.body;
  EXPECT_EQ(mp4.header("content-type"), "video/mp4");
  auto found_mp4 = discover_video(mp4.body, out.path() / "clip.mp4");
  ASSERT_TRUE(found_mp4.seconds) << found_mp4.report;
  EXPECT_NEAR(*found_mp4.seconds, 1.0, 0.4) << found_mp4.report;
  EXPECT_NE(found_mp4.report.find("H.264"), std::string::npos) << found_mp4.report;
}

}  // namespace
}  // namespace glimmet
