#pragma once
// The desktop as a frame source (device id "screen") and screen recording.
// Both rely on the desktop's screen-capture portal, which this build does not
// drive: after their inputs are checked they answer UNSUPPORTED_SCREEN.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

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

// `format` lower-cased (full Unicode lower-casing, no trimming): "" or "webm"
// is webm, "mp4" is mp4; anything else "unknown video format '{}' (use webm or mp4)".
Result<VideoFormat> video_format(const std::optional<std::string>& format);

// A still of the desktop as JPEG, given the portal's restore token.
Result<std::string> screen_grab(const std::optional<std::string>& restore_token);

// A recording of `secs` seconds in `format`.
Result<std::string> screen_record(const std::optional<std::string>& restore_token, std::uint32_t secs,
                                  VideoFormat format);

}  // namespace glimmet::screen
