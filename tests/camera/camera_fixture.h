#pragma once
// A camera service over emulated cameras, behind the real V4L2 layer, and a
// libjpeg decoder for checking what comes out.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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

struct DecodedJpeg {
  bool ok = false;
  std::string error;
  std::uint32_t width = 0, height = 0;
  int components = 0;
  std::string rgb;  // 3 bytes per pixel
  // From the headers.
  int density_unit = -1, x_density = 0, y_density = 0;
  bool jfif = false;
  unsigned restart_interval = 0;
  int luma_h = 0, luma_v = 0, chroma_h = 0, chroma_v = 0;
};

DecodedJpeg decode_jpeg(const std::string& bytes);

// Variance of the Laplacian of the decoded image's red channel (the measure of
// the focus sweep, over an RGB image).
double decoded_sharpness(const DecodedJpeg& image);

}  // namespace glimmet::test
