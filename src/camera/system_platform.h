#pragma once
// The camera platform of the system this build is for: V4L2 over the kernel
// on Linux (v4l2/system_platform.cpp), Media Foundation on Windows
// (media_foundation/system_platform.cpp).
#include <memory>

#include "camera/camera_platform.h"

namespace glimmet::camera {

// The cameras the system has.
std::shared_ptr<CameraPlatform> system_camera_platform();

// One emulated camera below the same platform layer (`--demo-camera`), so the
// demo runs the system's real capture logic.
std::shared_ptr<CameraPlatform> demo_camera_platform();

}  // namespace glimmet::camera
