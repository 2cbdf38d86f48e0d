#include "camera/system_platform.h"

#include "camera/emulated/emulated_camera.h"
#include "camera/v4l2/device_io.h"
#include "camera/v4l2/v4l2_platform.h"

namespace glimmet::camera {

std::shared_ptr<CameraPlatform> system_camera_platform() {
  return std::make_shared<V4l2Platform>(std::make_shared<KernelDeviceIo>());
}

std::shared_ptr<CameraPlatform> demo_camera_platform() {
  auto cameras = std::make_shared<EmulatedCameras>(std::vector<EmulatedCameraConfig>{{}});
  return std::make_shared<V4l2Platform>(std::move(cameras));
}

}  // namespace glimmet::camera
