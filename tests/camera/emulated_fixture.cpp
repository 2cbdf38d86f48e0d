#include "camera_fixture.h"

#include "camera/emulated/emulated_mf_devices.h"
#include "camera/media_foundation/mf_platform.h"

namespace glimmet::test {

std::shared_ptr<camera::EmulatedMfDevices> install_emulated_mf(std::vector<camera::EmulatedCameraConfig> configs,
                                                               bool paced, std::chrono::milliseconds grab_timeout) {
  return install_behind<camera::EmulatedMfDevices, camera::MfPlatform>(std::move(configs), paced, grab_timeout);
}

std::shared_ptr<camera::EmulatedCameraSet> install_emulated_mf_set(std::vector<camera::EmulatedCameraConfig> configs,
                                                            bool paced, std::chrono::milliseconds grab_timeout) {
  return install_emulated_mf(std::move(configs), paced, grab_timeout);
}

}  // namespace glimmet::test
