#pragma once
// The desktop as a frame source (device id "screen") and screen recording.
// Two capture paths: the desktop's screen-capture portal when one answers on
// the session bus, else the X display named by DISPLAY. Where neither exists
// both operations answer UNSUPPORTED_SCREEN once their inputs are checked.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "screen/image.h"

namespace glimmet::screen {

inline constexpr std::string_view UNSUPPORTED_SCREEN =
    "screen capture is only wired up on Linux so far — the portal it relies on is a Linux desktop concept, "
    "and the Windows path has not been written or run.";

enum class VideoFormat { Webm, Mp4 };

// The body of POST /api/screen/record; null counts as absent.
struct RecordBody {
  std::optional<std::uint32_t> secs;   // default 5
  std::optional<std::string> format;   // default "webm"
};

inline constexpr std::uint32_t DEFAULT_RECORD_SECS = 5;
inline constexpr std::uint32_t MAX_RECORD_SECS = 120;

// `format` lower-cased (full Unicode lower-casing, no trimming): "" or "webm"
// is webm, "mp4" is mp4; anything else "unknown video format '{}' (use webm or mp4)".
Result<VideoFormat> video_format(const std::optional<std::string>& format);

// `secs` (default DEFAULT_RECORD_SECS) when it is 1..MAX_RECORD_SECS, else the message.
Result<std::uint32_t> record_secs(std::optional<std::uint32_t> secs);

enum class ScreenPath { Portal, X11 };

// The path a grab would take now: the portal when it answers on the session
// bus, else X11 when DISPLAY is set; nothing when neither.
std::optional<ScreenPath> screen_path();

// How the device list describes the path ("desktop screen-capture portal", ...).
std::string_view path_note(ScreenPath path);

struct ScreenGrab {
  // The still before encoding: encoding is CPU work, which the caller runs
  // where it keeps such work (image::encode_jpeg, like webcam frames).
  RgbImage image;
  // A restore token the portal handed back, to be stored; nothing when the
  // stored one stays as it is.
  std::optional<std::string> restore_token;
};

// A still of the desktop, given the portal's stored restore token. Blocking
// (on the portal path it may wait for the user's answer to a permission dialog).
Result<ScreenGrab> screen_grab(const std::optional<std::string>& restore_token);

struct Recording {
  std::string bytes;
  std::string content_type;  // "video/webm" or "video/mp4"
  std::optional<std::string> restore_token;  // as in ScreenGrab
};

// A recording of `secs` seconds (already checked) in `format`. Blocking for
// about `secs` seconds. One at a time: see RecordingSlot.
Result<Recording> screen_record(const std::optional<std::string>& restore_token, std::uint32_t secs,
                                VideoFormat format);

// The right to record: one holder at a time in the process.
class RecordingSlot {
 public:
  // The slot, or nothing while another recording holds it.
  static std::optional<RecordingSlot> take();
  RecordingSlot(RecordingSlot&& other) noexcept : held_(std::exchange(other.held_, false)) {}
  RecordingSlot& operator=(RecordingSlot&&) = delete;
  ~RecordingSlot();

 private:
  RecordingSlot() : held_(true) {}
  bool held_;
};

inline constexpr std::string_view RECORDING_BUSY =
    "a screen recording is already running; wait for it to finish (at most 120 s) and ask again";

}  // namespace glimmet::screen
