#include "camera/system_platform.h"

#include "camera/emulated/emulated_mf_devices.h"
#include "camera/media_foundation/mf_devices.h"
#include "camera/media_foundation/mf_platform.h"

namespace glimmet::camera {

std::shared_ptr<CameraPlatform> system_camera_platform() { return std::make_shared<MfPlatform>(system_mf_devices()); }

std::shared_ptr<CameraPlatform> demo_camera_platform() {
  auto cameras = std::make_shared<EmulatedMfDevices>(std::vector<EmulatedCameraConfig>{{}});
  return std::make_shared<MfPlatform>(std::move(cameras));
}

}  // namespace glimmet::camera
