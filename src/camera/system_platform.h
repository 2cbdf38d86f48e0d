#pragma once
// The camera platform of the system this build is for: V4L2 over the kernel
// on Linux (v4l2/system_platform.cpp); on Windows, until its capture layer
// exists, a platform that sees no camera (absent_platform.cpp).
#include <memory>

#include "camera/camera_platform.h"

namespace glimmet::camera {

std::shared_ptr<CameraPlatform> system_camera_platform();

}  // namespace glimmet::camera
