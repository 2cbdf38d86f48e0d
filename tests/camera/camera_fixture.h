#pragma once
// The emulated cameras installed as the process's camera platform, behind the
// real V4L2 layer, and a libjpeg decoder for checking what comes out.
#include <chrono>
#include <memory>
#include <vector>

#include "decoded_jpeg.h"

#include "camera/camera_service.h"
#include "camera/emulated/emulated_camera.h"
#include "camera/v4l2/v4l2_platform.h"

namespace glimmet::test {

// Unpaced (frames come at once) unless `paced`.
inline std::shared_ptr<camera::EmulatedCameras> install_emulated(
    std::vector<camera::EmulatedCameraConfig> configs, bool paced = false,
    std::chrono::milliseconds grab_timeout = std::chrono::seconds(5)) {
  for (auto& c : configs) c.pacing = paced;
  auto cameras = std::make_shared<camera::EmulatedCameras>(std::move(configs));
  camera::install_platform(std::make_shared<camera::V4l2Platform>(cameras, grab_timeout));
  return cameras;
}

}  // namespace glimmet::test
