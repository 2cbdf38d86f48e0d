// On Windows the system's capture layer is Media Foundation.
#include "camera_fixture.h"

#include "camera/emulated/emulated_mf_devices.h"

namespace glimmet::test {

std::shared_ptr<camera::EmulatedCameraSet> install_emulated(std::vector<camera::EmulatedCameraConfig> configs,
                                                            bool paced, std::chrono::milliseconds grab_timeout) {
  return install_emulated_mf(std::move(configs), paced, grab_timeout);
}

std::vector<EmulatedLayer> emulated_layers() { return {{"Media Foundation", install_emulated_mf_set}}; }

}  // namespace glimmet::test
