#include "camera/look.h"

#include "camera/focus_sweep.h"
#include "image/sharpness.h"

namespace glimmet::camera {

bool still_sharp(double now, double then) { return now >= KEEP_FOCUS_SHARE * then; }

Result<JpegSharpness> jpeg_sharpness(std::string_view jpeg) {
  // Decoded near the width the sweep measures at, so that the blur a sweep
  // can see is what a look's check sees.
  auto luma = image::jpeg_luma(jpeg, SWEEP_WIDTH);
  if (!luma) return fail("the frame could not be decoded: " + luma.error());
  JpegSharpness scored{luma->jpeg_width, luma->jpeg_height, 0};
  if (luma->width >= 3 && luma->height >= 3)
    scored.sharpness = image::luma_sharpness(reinterpret_cast<const std::uint8_t*>(luma->pixels.data()), luma->width,
                                      luma->height, 1);
  return scored;
}

FocusCheck check_focus(const SweptFocus& swept, std::optional<std::int64_t> lens, const JpegSharpness& frame) {
  if (swept.lens_moved || lens != swept.position) return FocusCheck{FocusCheck::Verdict::Sweep, SweepReason::LensMoved};
  const FrameReference* reference = swept.reference(frame.width, frame.height);
  if (!reference) return FocusCheck{FocusCheck::Verdict::NoReference};
  bool sharp = still_sharp(frame.sharpness, reference->sharpness);
  return FocusCheck{sharp ? FocusCheck::Verdict::Keep : FocusCheck::Verdict::Sweep,
                    sharp ? SweepReason::NoSweep : SweepReason::Blurred, frame.sharpness, reference->sharpness};
}

Result<double> sharpness_in_sweep_mode(CameraService& cameras, const std::string& camera_id) {
  std::lock_guard lock(cameras.camera_lock());
  // A warm camera of this id gives way: the sweep's mode is not the one it
  // streams in (open_camera closes it).
  auto camera = cameras.open_camera(camera_id, SWEEP_WIDTH, SWEEP_HEIGHT, SWEEP_FORMATS);
  if (!camera) return fail(camera.error());
  if (auto started = camera->platform().start(camera->camera()); !started)
    return fail("start stream: " + started.error());
  auto sharpness = measure_lens(*camera);
  (void)camera->platform().stop(camera->camera());
  return sharpness;
}

Result<LookResult> look(CameraService& cameras, const std::string& camera_id, std::uint32_t width,
                        std::uint32_t height, bool refocus, const SweepListener& listener,
                        std::chrono::milliseconds keep_warm) {
  FocusMemory& memory = cameras.focus_memory();
  LookResult look;
  LookFocus& focus = look.focus;
  focus.reason = refocus ? SweepReason::Asked : SweepReason::NoSweep;
  if (std::optional<SweptFocus> swept = refocus ? std::nullopt : memory.recall(camera_id)) {
    auto jpeg = cameras.grab_jpeg(camera_id, width, height, &look.facts, keep_warm);
    if (!jpeg) return fail(jpeg.error());
    look.jpeg = std::move(*jpeg);
    auto scored = jpeg_sharpness(look.jpeg);
    // A frame this decoder cannot read counts as 0 × 0, a size no reference
    // has: the lens is then measured instead.
    FocusCheck check = check_focus(*swept, look.facts.focus, scored ? *scored : JpegSharpness{});
    if (check.verdict == FocusCheck::Verdict::NoReference) {
      // The first frame of this size since the sweep: the lens is measured as
      // the sweep measured it, against the sweep's own peak, and a frame taken
      // while it holds becomes the reference for its size.
      auto here = sharpness_in_sweep_mode(cameras, camera_id);
      if (!here) {
        check = FocusCheck{FocusCheck::Verdict::Sweep, SweepReason::Unchecked};
      } else {
        bool sharp = still_sharp(*here, swept->peak);
        check = FocusCheck{sharp ? FocusCheck::Verdict::Keep : FocusCheck::Verdict::Sweep,
                           sharp ? SweepReason::NoSweep : SweepReason::Blurred, *here, swept->peak};
        focus.in_sweep_mode = true;
        if (sharp && scored)
          memory.add_reference(camera_id, swept->sweep, FrameReference{scored->width, scored->height, scored->sharpness});
      }
    }
    focus.sharpness = check.sharpness;
    focus.reference = check.reference;
    if (check.verdict == FocusCheck::Verdict::Keep) {
      focus.action = LookFocus::Action::Kept;
      focus.position = swept->position;
      return look;
    }
    focus.reason = check.reason;
  }

  auto sweep = cameras.focus_sweep(camera_id, listener);
  // The sweep this look made, as remembered (none when it found no clear peak).
  std::optional<SweptFocus> made = sweep ? memory.recall(camera_id) : std::nullopt;
  look.facts = GrabFacts{};
  auto jpeg = cameras.grab_jpeg(camera_id, width, height, &look.facts, keep_warm);
  if (!jpeg) return fail(jpeg.error());
  look.jpeg = std::move(*jpeg);
  if (!sweep) {
    focus.action = LookFocus::Action::None;
    focus.failure = sweep.error();
    return look;
  }
  focus.action = LookFocus::Action::Swept;
  focus.sweep = std::move(*sweep);
  // Right after the sweep, with the lens where it left it, this frame is what
  // later frames of its size are compared with.
  if (made && look.facts.focus == made->position)
    if (auto scored = jpeg_sharpness(look.jpeg))
      memory.add_reference(camera_id, made->sweep, FrameReference{scored->width, scored->height, scored->sharpness});
  return look;
}

}  // namespace glimmet::camera
