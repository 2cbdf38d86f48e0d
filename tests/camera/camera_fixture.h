#pragma once
// A camera service over emulated cameras, behind a real capture layer, and a
// libjpeg decoder for checking what comes out.
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "decoded_jpeg.h"

#include "camera/camera_service.h"
#include "camera/emulated/emulated_device.h"

namespace glimmet::camera {
class EmulatedCameras;
class EmulatedMfDevices;
}  // namespace glimmet::camera

namespace glimmet::test {

// The service the last install_emulated* built: what the test at hand uses.
inline std::shared_ptr<camera::CameraService>& emulated_service() {
  static std::shared_ptr<camera::CameraService> service;
  return service;
}
inline camera::CameraService& service() { return *emulated_service(); }

// Builds the service over `Cameras` behind `Platform`; the functions below.
template <class Cameras, class Platform>
std::shared_ptr<Cameras> install_behind(std::vector<camera::EmulatedCameraConfig> configs, bool paced,
                                        std::chrono::milliseconds grab_timeout) {
  for (auto& c : configs) c.pacing = paced;
  auto cameras = std::make_shared<Cameras>(std::move(configs));
  emulated_service() = std::make_shared<camera::CameraService>(std::make_shared<Platform>(cameras, grab_timeout));
  return cameras;
}

// Builds the test's camera service over these emulated cameras (see
// emulated_service), behind the capture layer of the system the tests are
// built for (V4L2 on Linux, Media Foundation on Windows); unpaced (frames
// come at once) unless `paced`.
std::shared_ptr<camera::EmulatedCameraSet> install_emulated(
    std::vector<camera::EmulatedCameraConfig> configs, bool paced = false,
    std::chrono::milliseconds grab_timeout = std::chrono::seconds(5));

// The same behind a chosen layer: Media Foundation (every system), V4L2
// (Linux only).
std::shared_ptr<camera::EmulatedMfDevices> install_emulated_mf(
    std::vector<camera::EmulatedCameraConfig> configs, bool paced = false,
    std::chrono::milliseconds grab_timeout = std::chrono::seconds(5));
std::shared_ptr<camera::EmulatedCameras> install_emulated_v4l2(
    std::vector<camera::EmulatedCameraConfig> configs, bool paced = false,
    std::chrono::milliseconds grab_timeout = std::chrono::seconds(5));
// install_emulated_mf as a plain set of cameras, for emulated_layers.
std::shared_ptr<camera::EmulatedCameraSet> install_emulated_mf_set(
    std::vector<camera::EmulatedCameraConfig> configs, bool paced, std::chrono::milliseconds grab_timeout);

// Waits up to `limit` for `done`; whether it came.
template <class Condition>
bool eventually(Condition done, std::chrono::milliseconds limit = std::chrono::seconds(3)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Every capture layer the emulated cameras can sit behind on this system,
// each once: V4L2 and Media Foundation on Linux, Media Foundation on Windows.
struct EmulatedLayer {
  const char* name;
  std::shared_ptr<camera::EmulatedCameraSet> (*install)(std::vector<camera::EmulatedCameraConfig> configs,
                                                         bool paced, std::chrono::milliseconds grab_timeout);
};
std::vector<EmulatedLayer> emulated_layers();

}  // namespace glimmet::test
