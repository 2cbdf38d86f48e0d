#pragma once
// The system's own autofocus: step the lens through its range, score each
// image by the variance of a Laplacian over the luma, refine around the best,
// and leave the lens there.
#include "camera/camera_service.h"
#include "camera/controls.h"

namespace glimmet::camera {

// The size the sweep streams at: the camera's mode nearest it in the first of
// SWEEP_FORMATS the camera has.
inline constexpr std::uint32_t SWEEP_WIDTH = 640, SWEEP_HEIGHT = 480;

// The sharpness of a frame (image::luma_sharpness, the variance of the
// 4-neighbour Laplacian over the luma of every second pixel in both
// directions, never on the border): the first byte of each pixel
// (2 bytes a pixel for YUYV, 3 for the uncompressed formats), the luma plane
// of NV12, the decoded luma of an MJPEG frame. 0 for frames too small, too
// short or not decodable. Never fails.
double frame_sharpness(const Frame& frame);

// A sweep found focus when its peak stands clearly above its curve: at least
// 1.15 times the median sample, that level taken as at least 1 (so a dark,
// featureless curve near zero never counts). Its answer calls this one clear
// peak; only such a sweep is remembered for later looks.
bool found_focus(const SweepResult& sweep);

// One step of the sweep: moves the lens to `position`, lets three frames pass,
// measures the fourth and appends it to `samples`.
Result<double> measure_focus(CameraHandle& camera, const ControlAddress& focus, std::int64_t position,
                             std::vector<Sample>& samples);

// The sharpness of the lens where it stands, as a sweep step measures it: on
// a camera streaming in the sweep's mode, three frames pass and the fourth is
// scored.
Result<double> measure_lens(CameraHandle& camera);

}  // namespace glimmet::camera
