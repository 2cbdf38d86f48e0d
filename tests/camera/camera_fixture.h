#pragma once
// A camera service over emulated cameras, behind the real V4L2 layer, and a
// libjpeg decoder for checking what comes out.
#include <chrono>
#include <memory>
#include <vector>

#include "decoded_jpeg.h"

#include "camera/camera_service.h"
#include "camera/emulated/emulated_camera.h"
#include "camera/v4l2/v4l2_platform.h"

namespace glimmet::test {

// The service the last install_emulated built: what the test at hand uses.
inline std::shared_ptr<camera::CameraService>& emulated_service() {
  static std::shared_ptr<camera::CameraService> service;
  return service;
}
inline camera::CameraService& service() { return *emulated_service(); }

// Builds the test's camera service over these emulated cameras (see
// emulated_service); unpaced (frames come at once) unless `paced`.
inline std::shared_ptr<camera::EmulatedCameras> install_emulated(
    std::vector<camera::EmulatedCameraConfig> configs, bool paced = false,
    std::chrono::milliseconds grab_timeout = std::chrono::seconds(5)) {
  for (auto& c : configs) c.pacing = paced;
  auto cameras = std::make_shared<camera::EmulatedCameras>(std::move(configs));
  emulated_service() =
      std::make_shared<camera::CameraService>(std::make_shared<camera::V4l2Platform>(cameras, grab_timeout));
  return cameras;
}

}  // namespace glimmet::test
