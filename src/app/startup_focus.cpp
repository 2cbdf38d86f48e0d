#include "app/startup_focus.h"

#include <memory>
#include <thread>

#include "camera/camera_service.h"
#include "camera/emulated/emulated_camera.h"
#include "camera/v4l2/v4l2_platform.h"

namespace glimmet {

void startup_focus() {
  std::thread([] {
    // Nothing may escape a detached thread: a crash in the camera platform
    // would end the whole process.
    try {
      if (auto camera = camera::first_camera()) (void)camera::focus_sweep(camera->id);
    } catch (...) {
    }
  }).detach();
}

void install_demo_camera() {
  auto cameras = std::make_shared<camera::EmulatedCameras>(std::vector<camera::EmulatedCameraConfig>{{}});
  camera::install_platform(std::make_shared<camera::V4l2Platform>(std::move(cameras)));
}

}  // namespace glimmet
