#include "camera/look.h"

#include <algorithm>
#include <cmath>
// jpeglib.h needs FILE and size_t declared first.
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <vector>
#include <jpeglib.h>

#include "camera/focus_sweep.h"

namespace glimmet::camera {
namespace {

// The width the sweep measures at; a look decodes its frame near it, so that
// the blur a sweep can see is what a look's check sees.
constexpr double SWEEP_WIDTH = 640;
constexpr std::uint32_t SWEEP_MODE_WIDTH = 640, SWEEP_MODE_HEIGHT = 480;

struct DecodeTrap {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// Fatal errors leave the decoder by longjmp, never by exit() or by unwinding
// through C frames; warnings about damaged data are not printed.
[[noreturn]] void on_decode_error(j_common_ptr info) {
  auto* trap = reinterpret_cast<DecodeTrap*>(info->err);
  (*info->err->format_message)(info, trap->message);
  std::longjmp(trap->jump, 1);
}
void no_message(j_common_ptr, int) {}

}  // namespace

bool still_sharp(double now, double then) { return now >= KEEP_FOCUS_SHARE * then; }

Result<JpegSharpness> jpeg_sharpness(std::string_view jpeg) {
  jpeg_decompress_struct info{};
  DecodeTrap trap{};
  info.err = jpeg_std_error(&trap.manager);
  trap.manager.error_exit = on_decode_error;
  trap.manager.emit_message = no_message;
  // Set before the jump point: what a failed decode had reached is not needed.
  std::vector<std::uint8_t> luma;
  if (setjmp(trap.jump)) {
    jpeg_destroy_decompress(&info);
    return fail(std::string("the frame could not be decoded: ") + trap.message);
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(jpeg.data()), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&info, TRUE);
  JpegSharpness scored{info.image_width, info.image_height, 0};
  info.out_color_space = JCS_GRAYSCALE;
  info.scale_num = static_cast<unsigned>(std::clamp(std::lround(SWEEP_WIDTH * 8 / std::max(1u, info.image_width)), 1L, 8L));
  info.scale_denom = 8;
  info.dct_method = JDCT_ISLOW;
  jpeg_start_decompress(&info);
  const std::uint64_t width = info.output_width, height = info.output_height;
  luma.resize(width * height);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = luma.data() + width * info.output_scanline;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  if (width >= 3 && height >= 3) scored.sharpness = luma_sharpness(luma.data(), width, height, 1);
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
  auto camera = cameras.open_camera(camera_id, SWEEP_MODE_WIDTH, SWEEP_MODE_HEIGHT, PixelFormat::Yuyv);
  if (!camera) return fail(camera.error());
  if (auto started = camera->platform().start(camera->camera()); !started)
    return fail("start stream: " + started.error());
  auto sharpness = measure_lens(*camera);
  (void)camera->platform().stop(camera->camera());
  return sharpness;
}

Result<LookResult> look(CameraService& cameras, const std::string& camera_id, std::uint32_t width,
                        std::uint32_t height, bool refocus, const SweepListener& listener) {
  FocusMemory& memory = cameras.focus_memory();
  LookResult look;
  LookFocus& focus = look.focus;
  focus.reason = refocus ? SweepReason::Asked : SweepReason::NoSweep;
  if (std::optional<SweptFocus> swept = refocus ? std::nullopt : memory.recall(camera_id)) {
    auto jpeg = cameras.grab_jpeg(camera_id, width, height, &look.facts);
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
  auto jpeg = cameras.grab_jpeg(camera_id, width, height, &look.facts);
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
