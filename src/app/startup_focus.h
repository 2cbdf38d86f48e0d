#pragma once

namespace glimmet {

// Sweeps the focus of the default camera once, on a detached thread of its
// own; returns at once. The outcome, success or failure, is dropped silently.
void startup_focus();

// Makes the camera service use the built-in emulated camera (--demo-camera)
// instead of the machine's V4L2 devices.
void install_demo_camera();

}  // namespace glimmet
