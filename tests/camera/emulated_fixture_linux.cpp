// On Linux the system's capture layer is V4L2.
#include "camera_fixture.h"

#include "camera/emulated/emulated_camera.h"
#include "camera/v4l2/v4l2_platform.h"

namespace glimmet::test {

std::shared_ptr<camera::EmulatedCameras> install_emulated_v4l2(std::vector<camera::EmulatedCameraConfig> configs,
                                                               bool paced, std::chrono::milliseconds grab_timeout) {
  return install_behind<camera::EmulatedCameras, camera::V4l2Platform>(std::move(configs), paced, grab_timeout);
}

std::shared_ptr<camera::EmulatedCameraSet> install_emulated(std::vector<camera::EmulatedCameraConfig> configs,
                                                            bool paced, std::chrono::milliseconds grab_timeout) {
  return install_emulated_v4l2(std::move(configs), paced, grab_timeout);
}

std::vector<EmulatedLayer> emulated_layers() {
  return {{"V4L2", install_emulated}, {"Media Foundation", install_emulated_mf_set}};
}

}  // namespace glimmet::test
