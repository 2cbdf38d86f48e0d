#include "camera_fixture.h"

#include "camera/emulated/emulated_mf_devices.h"
#include "camera/media_foundation/mf_platform.h"

namespace glimmet::test {

std::shared_ptr<camera::EmulatedMfDevices> install_emulated_mf(std::vector<camera::EmulatedCameraConfig> configs,
                                                               bool paced, std::chrono::milliseconds grab_timeout) {
  for (auto& c : configs) c.pacing = paced;
  auto cameras = std::make_shared<camera::EmulatedMfDevices>(std::move(configs));
  emulated_service() =
      std::make_shared<camera::CameraService>(std::make_shared<camera::MfPlatform>(cameras, grab_timeout));
  return cameras;
}

}  // namespace glimmet::test
