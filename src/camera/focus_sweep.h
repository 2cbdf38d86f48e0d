#pragma once
// The system's own autofocus: step the lens through its range, score each
// image by the variance of a Laplacian over the luma, refine around the best,
// and leave the lens there.
#include "camera/camera_service.h"
#include "camera/controls.h"

namespace glimmet::camera {

// Variance of the 4-neighbour Laplacian over the first byte of every second
// pixel in both directions (never on the border). 0 for frames too small or
// too short. Never fails.
double frame_sharpness(const Frame& frame);

// One step of the sweep: moves the lens to `position`, lets three frames pass,
// measures the fourth and appends it to `samples`.
Result<double> measure_focus(CameraHandle& camera, const ControlAddress& focus, std::int64_t position,
                             std::vector<Sample>& samples);

}  // namespace glimmet::camera
