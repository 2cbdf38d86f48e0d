#include "app/startup_focus.h"

#include <memory>
#include <thread>

#include "camera/camera_service.h"
#include "camera/system_platform.h"

namespace glimmet {

void startup_focus(std::shared_ptr<camera::CameraService> cameras) {
  std::thread([cameras] {
    // Nothing may escape a detached thread: a crash in the camera platform
    // would end the whole process.
    try {
      if (auto camera = cameras->first_camera()) (void)cameras->focus_sweep(camera->id);
    } catch (...) {
    }
  }).detach();
}

std::shared_ptr<camera::CameraService> demo_cameras() {
  return std::make_shared<camera::CameraService>(camera::demo_camera_platform());
}

}  // namespace glimmet
