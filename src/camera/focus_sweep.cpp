#include "camera/focus_sweep.h"

#include <algorithm>
#include "base/clear_peak.h"
#include "camera/message.h"
#include "image/sharpness.h"

namespace glimmet::camera {
namespace {

constexpr int FRAMES_DISCARDED_AFTER_MOVE = 3;

const Knob& knob_named(std::string_view name) { return *find_knob(name); }

// image::luma_sharpness over `bytes` when they hold `w` × `h` pixels of `b` bytes; 0
// otherwise.
double sharpness_of(std::string_view bytes, std::uint64_t w, std::uint64_t h, std::uint64_t b) {
  if (w < 3 || h < 3 || bytes.size() <= (w * h - 1) * b) return 0.0;
  return image::luma_sharpness(reinterpret_cast<const std::uint8_t*>(bytes.data()), w, h, b);
}

}  // namespace

double frame_sharpness(const Frame& frame) {
  switch (frame.format) {
    // The luma plane comes first, one byte a pixel.
    case PixelFormat::Nv12: return sharpness_of(frame.bytes, frame.width, frame.height, 1);
    case PixelFormat::Yuyv: return sharpness_of(frame.bytes, frame.width, frame.height, 2);
    case PixelFormat::Mjpeg: {
      auto luma = image::jpeg_luma(frame.bytes);
      return luma ? sharpness_of(luma->pixels, luma->width, luma->height, 1) : 0.0;
    }
    default: return sharpness_of(frame.bytes, frame.width, frame.height, 3);
  }
}

Result<double> measure_focus(CameraHandle& camera, const ControlAddress& focus, std::int64_t position,
                             std::vector<Sample>& samples) {
  if (auto moved = camera.platform().set_control(camera.camera(), focus, position); !moved)
    return fail(format_message("set focus {}: {}", position, moved.error()));
  auto sharpness = measure_lens(camera);
  if (sharpness) samples.push_back(Sample{position, *sharpness});
  return sharpness;
}

Result<double> measure_lens(CameraHandle& camera) {
  CameraPlatform& platform = camera.platform();
  // Frames already under way show the lens before the move.
  for (int i = 0; i < FRAMES_DISCARDED_AFTER_MOVE; ++i) (void)platform.grab(camera.camera());
  auto frame = platform.grab(camera.camera());
  if (!frame) return fail(format_message("grab: {}", frame.error()));
  return frame_sharpness(*frame);
}

Result<SweepResult> CameraService::focus_sweep(const std::string& camera_id, const SweepListener& listener) {
  std::lock_guard lock(camera_lock());
  // Whatever comes of it, the lens will not be where an earlier sweep left it.
  focus_memory_.forget(camera_id);
  // The sweep streams in a mode of its own, for seconds: no camera stays warm.
  close_warm_camera();
  auto camera = open_camera(camera_id, SWEEP_WIDTH, SWEEP_HEIGHT, SWEEP_FORMATS);
  if (!camera) return fail(camera.error());
  auto focus = read_control(*camera, knob_named("Focus"));
  if (!focus)
    return fail(format_message("camera {} has no software-adjustable focus, so there is nothing to sweep. Its focus "
                            "is fixed or mechanical.",
                            camera_id));
  const std::int64_t min = focus->info.min, max = focus->info.max, step = focus->info.step;
  // Automatic focus would fight the sweep; a camera without the switch, or one
  // that refuses, is swept all the same.
  (void)apply_control(*camera, knob_named("FocusAuto"), 0);

  CameraPlatform& platform = camera->platform();
  if (auto started = platform.start(camera->camera()); !started)
    return fail(format_message("start stream: {}", started.error()));

  std::int64_t coarse = (max - min) / 16;
  if (step > coarse) coarse = step;
  if (coarse < 2) coarse = 1;

  std::int64_t fine = coarse / 6;
  if (step > fine) fine = step;
  if (fine == 0) fine = 1;
  // Positions of the coarse grid (min, min + coarse, ...) were all measured in
  // the coarse pass: the fine pass lists them again with that score and does
  // not move the lens there a second time.
  auto on_grid = [&](std::int64_t position) { return (position - min) % coarse == 0; };
  auto measured_steps = [&](std::int64_t from, std::int64_t to, std::int64_t stride) {
    int count = 0;
    for (std::int64_t position = from; position <= to; position += stride) count += on_grid(position) ? 0 : 1;
    return count;
  };
  auto coarse_steps = [&] { return min > max ? 0 : static_cast<int>((max - min) / coarse + 1); }();
  // Before the fine pass is placed: the most it can measure, a window of two
  // coarse strides that starts on the grid (a window cut by the range is a
  // part of one).
  int total = coarse_steps + measured_steps(min, min + 2 * coarse, fine);

  double best = -1.0;
  std::int64_t best_position = min;
  std::vector<Sample> samples;
  int done = 0;
  // Strictly greater: ties stay with the earliest measurement, and NaN never wins.
  auto pass = [&](SweepStep::Stage stage, std::int64_t from, std::int64_t to, std::int64_t stride,
                  bool reuse_grid) -> Status {
    const int stage_steps = reuse_grid ? measured_steps(from, to, stride) : coarse_steps;
    int step_in_stage = 0;
    for (std::int64_t position = from; position <= to; position += stride) {
      if (reuse_grid && on_grid(position)) {
        // The coarse pass measured it: its sample is samples[(position - min) / coarse].
        double known = samples[static_cast<std::size_t>((position - min) / coarse)].sharpness;
        samples.push_back(Sample{position, known});
        continue;  // never above best, which is at least every coarse score
      }
      auto sharpness = measure_focus(*camera, focus->address, position, samples);
      if (!sharpness) return fail(sharpness.error());
      if (*sharpness > best) {
        best = *sharpness;
        best_position = position;
      }
      if (listener) listener(SweepStep{stage, ++step_in_stage, stage_steps, ++done, total, position, *sharpness});
    }
    return {};
  };
  if (auto coarse_pass = pass(SweepStep::Stage::Coarse, min, max, coarse, false); !coarse_pass)
    return fail(coarse_pass.error());

  std::int64_t low = std::max(best_position - coarse, min);
  std::int64_t high = std::min(best_position + coarse, max);
  total = coarse_steps + measured_steps(low, high, fine);
  if (auto fine_pass = pass(SweepStep::Stage::Fine, low, high, fine, true); !fine_pass)
    return fail(fine_pass.error());

  if (auto moved = platform.set_control(camera->camera(), focus->address, best_position); !moved)
    return fail(moved.error());
  (void)platform.stop(camera->camera());
  camera->close();
  SweepResult result{best_position, best, std::move(samples), min, max};
  if (found_focus(result)) focus_memory_.remember(camera_id, best_position, best);
  return result;
}

bool found_focus(const SweepResult& sweep) {
  std::vector<double> levels;
  for (const auto& sample : sweep.samples) levels.push_back(sample.sharpness);
  return !levels.empty() && clear_peak(sweep.sharpness, std::move(levels));
}

}  // namespace glimmet::camera
