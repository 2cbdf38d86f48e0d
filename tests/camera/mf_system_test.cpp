// The system's own Media Foundation: whatever it finds (under Wine, no
// camera), listing and opening fail cleanly in the service's words. And the
// demo camera the program offers with --demo-camera.
#include <gtest/gtest.h>

#include "camera/camera_service.h"
#include "camera/system_platform.h"

namespace glimmet::camera {
namespace {

TEST(SystemMediaFoundation, WithoutACameraListsNoneAndSaysWhy) {
  auto platform = system_camera_platform();
  auto devices = platform->enumerate();
  // Enumeration may find nothing or be unavailable; either way it answers.
  std::size_t found = devices ? devices->size() : 0;
  if (!devices) {
    EXPECT_FALSE(devices.error().empty());
  }
  CameraService service(platform);
  if (found == 0) {
    EXPECT_TRUE(service.list_cameras().empty());
    EXPECT_FALSE(service.first_camera());
  }
  auto frame = service.grab_jpeg(std::to_string(found), 640, 480);
  ASSERT_FALSE(frame);
  std::string expected = devices ? "open camera " + std::to_string(found) + ": no camera at position " +
                                       std::to_string(found)
                                 : "open camera " + std::to_string(found) + ": " + devices.error();
  EXPECT_EQ(frame.error(), expected);
  auto controls = service.list_controls("\\\\?\\usb#no-such-camera");
  ASSERT_FALSE(controls);
  EXPECT_TRUE(controls.error().starts_with("open camera \\\\?\\usb#no-such-camera: ")) << controls.error();
}

TEST(SystemMediaFoundation, TheDemoCameraRunsTheSameLayer) {
  CameraService service(demo_camera_platform());
  auto cameras = service.list_cameras();
  ASSERT_EQ(cameras.size(), 1u);
  EXPECT_EQ(cameras[0].name, "Glimmet Demo Camera");
  EXPECT_TRUE(cameras[0].description.starts_with("\\\\?\\usb#")) << cameras[0].description;
  EXPECT_TRUE(cameras[0].focusable);
  auto frame = service.grab_jpeg("0", 640, 480);
  ASSERT_TRUE(frame) << frame.error();
  EXPECT_EQ(frame->substr(0, 2), "\xFF\xD8");
}

}  // namespace
}  // namespace glimmet::camera
