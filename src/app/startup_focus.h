#pragma once
#include <memory>

#include "camera/camera_service.h"

namespace glimmet {

// Sweeps the focus of the default camera of `cameras` once, on a detached
// thread of its own; returns at once. The outcome, success or failure, is
// dropped silently.
void startup_focus(std::shared_ptr<camera::CameraService> cameras);

// The camera service over the built-in emulated camera (--demo-camera), in
// place of the machine's V4L2 devices.
std::shared_ptr<camera::CameraService> demo_cameras();

}  // namespace glimmet
