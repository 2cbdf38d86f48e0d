#include "app/startup_focus.h"

#include <memory>
#include <thread>

#include "camera/camera_service.h"
#include "camera/emulated/emulated_camera.h"
#include "camera/v4l2/v4l2_platform.h"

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
  auto cameras = std::make_shared<camera::EmulatedCameras>(std::vector<camera::EmulatedCameraConfig>{{}});
  return std::make_shared<camera::CameraService>(std::make_shared<camera::V4l2Platform>(std::move(cameras)));
}

}  // namespace glimmet
