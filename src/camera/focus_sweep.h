#pragma once
// The system's own autofocus: step the lens through its range, score each
// image by the variance of a Laplacian over the luma, refine around the best,
// and leave the lens there.
#include "camera/camera_service.h"
#include "camera/controls.h"

namespace glimmet::camera {

// Variance of the 4-neighbour Laplacian over the luma of every second pixel
// in both directions (never on the border): the first byte of each pixel
// (2 bytes a pixel for YUYV, 3 for the uncompressed formats), the luma plane
// of NV12, the decoded luma of an MJPEG frame. 0 for frames too small, too
// short or not decodable. Never fails.
double frame_sharpness(const Frame& frame);

// One step of the sweep: moves the lens to `position`, lets three frames pass,
// measures the fourth and appends it to `samples`.
Result<double> measure_focus(CameraHandle& camera, const ControlAddress& focus, std::int64_t position,
                             std::vector<Sample>& samples);

}  // namespace glimmet::camera
