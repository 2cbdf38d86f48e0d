#pragma once
// A look: one frame of a webcam with a good focus, sweeping the lens only when
// it must. The service remembers each camera's last sweep (FocusMemory); a look
// takes its frame first, scores it and keeps the focus unless the lens was
// moved, the picture has grown clearly less sharp than right after the sweep,
// no sweep is known, or the caller asks for a new one.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "camera/camera_service.h"
#include "camera/focus_memory.h"

namespace glimmet::camera {

// The focus is kept while the sharpness stays at or above this share of its
// reference. Frames of an unchanged scene differ by a few per cent (sensor
// noise, compression), and the measure goes with the square of the contrast,
// so 0.7 lets the light fade by about a sixth before a look sweeps; blur that
// shows (an edge spread over one or two more pixels at about 640 wide) takes
// the Laplacian's variance well below half, and one fine sweep step off the
// emulated chart's focus leaves 2.5 % of its peak.
inline constexpr double KEEP_FOCUS_SHARE = 0.7;

// True when `now` is at least KEEP_FOCUS_SHARE of `then`; never for a NaN.
bool still_sharp(double now, double then);

// Why a look swept.
enum class SweepReason {
  NoSweep,    // no sweep of this camera is known (or the last one found no clear peak)
  Asked,      // the caller asked for a new sweep
  LensMoved,  // the lens is not where the last sweep left it
  Blurred,    // the sharpness fell below KEEP_FOCUS_SHARE of its reference
  Unchecked,  // the focus could not be measured
};

struct LookFocus {
  enum class Action { Kept, Swept, None } action = Action::None;
  SweepReason reason = SweepReason::NoSweep;  // Swept: why
  std::string failure;                        // None: why the lens could not be swept
  std::optional<SweepResult> sweep;           // Swept: the sweep
  std::int64_t position = 0;                  // Kept: where the lens stands
  // The check that decided (Kept, or Swept because Blurred): the sharpness
  // measured now and its reference; -1 when there was no such check.
  double sharpness = -1, reference = -1;
  // The pair was measured as a sweep step measures (the sweep's mode, the
  // lens where it stands) rather than on the frame handed out.
  bool in_sweep_mode = false;
};

struct LookResult {
  std::string jpeg;
  GrabFacts facts;
  LookFocus focus;
};

// A JPEG's sharpness as a look compares it: the luma decoded at the DCT scale
// that brings the width nearest the sweep's 640 pixels (never enlarged),
// measured as frame_sharpness measures a sweep frame. The size is the JPEG's own.
struct JpegSharpness {
  std::uint32_t width = 0, height = 0;
  double sharpness = 0;
};
Result<JpegSharpness> jpeg_sharpness(std::string_view jpeg);

// What a look's frame says about a remembered sweep. `lens` is the focus
// position read when the frame was taken (none: unreadable).
struct FocusCheck {
  enum class Verdict { Keep, Sweep, NoReference } verdict;
  SweepReason reason = SweepReason::NoSweep;  // Sweep: why
  double sharpness = -1, reference = -1;      // Keep and Blurred: the scores compared
};
FocusCheck check_focus(const SweptFocus& swept, std::optional<std::int64_t> lens, const JpegSharpness& frame);

// The sharpness of the camera's lens where it stands, measured as a sweep
// step measures it (its mode, its frames): comparable with a sweep's peak.
// Takes the camera lock.
Result<double> sharpness_in_sweep_mode(CameraService& cameras, const std::string& camera_id);

// One frame of the camera in the asked size with a good focus: the frame as
// taken when the focus is kept, else a sweep and then a frame. A failed sweep
// still gives the frame (the focus says why there is none); only a failed
// frame fails. Runs on the calling thread, taking the camera lock for each
// step; `listener` hears the sweep's steps.
//
// Frames are taken as grab_jpeg takes them, with `keep_warm` as a frame
// request gives it. From a camera warm in the frame's mode, the frame scored
// is the newest the keeper took only while it is current (taken within about
// two frame intervals, and after the last control change; else grab_jpeg
// waits for the next), with the lens position read from the streaming camera:
// so a look on a warm camera checks the picture as it is now. Measuring the
// lens in the sweep's mode and sweeping need the sweep's own stream, and the
// warm camera gives way to them (it is closed); after a sweep the look's
// frame warms it again when `keep_warm` asks.
Result<LookResult> look(CameraService& cameras, const std::string& camera_id, std::uint32_t width,
                        std::uint32_t height, bool refocus, const SweepListener& listener = {},
                        std::chrono::milliseconds keep_warm = {});

}  // namespace glimmet::camera
