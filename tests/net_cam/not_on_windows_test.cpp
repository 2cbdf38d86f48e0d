// What a Windows build answers for the parts it does not have yet, and the
// Winsock connect path's failure text.
#include <gtest/gtest.h>

#include "camera/camera_service.h"
#include "net_cam/fetch_network_frame.h"
#include "net_cam/http_snapshot.h"
#include "support/run_sync.h"

namespace glimmet {
namespace {

TEST(NotOnWindowsYet, CamerasAreAbsentWithAReason) {
  auto cameras = camera::system_cameras();
  EXPECT_TRUE(cameras->list_cameras().empty());
  auto frame = cameras->grab_jpeg("0", 640, 480);
  ASSERT_FALSE(frame);
  EXPECT_NE(frame.error().find("camera capture is not available on Windows yet"), std::string::npos) << frame.error();
}

TEST(NotOnWindowsYet, RtspCamerasGetAClearAnswer) {
  auto frame = test::run_sync(net_cam::fetch_network_frame(glimmet::test::blocking_pool(), "rtsp://192.0.2.1/stream"));
  ASSERT_FALSE(frame);
  EXPECT_EQ(frame.error(),
            "rtsp:// cameras are not available on Windows yet; use the camera's http:// snapshot or MJPEG URL");
}

TEST(HttpSnapshotOverWinsock, RefusedConnectionSaysSoInTheSystemsWords) {
  // Port 1 on loopback: nothing listens there.
  auto frame = net_cam::http_snapshot("http://127.0.0.1:1/shot.jpg");
  ASSERT_FALSE(frame);
  const std::string prefix = "cannot reach the camera at 127.0.0.1:1: ";
  ASSERT_EQ(frame.error().substr(0, prefix.size()), prefix) << frame.error();
  std::string text = frame.error().substr(prefix.size());
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.back(), '\n');
  EXPECT_NE(text.back(), '.');
}

}  // namespace
}  // namespace glimmet
