#include "screen/screen.h"

#include "base/text.h"

namespace glimmet::screen {

Result<VideoFormat> video_format(const std::optional<std::string>& format) {
  std::string lower = unicode_lower(format.value_or("webm"));
  if (lower.empty() || lower == "webm") return VideoFormat::Webm;
  if (lower == "mp4") return VideoFormat::Mp4;
  return fail("unknown video format '" + lower + "' (use webm or mp4)");
}

Result<std::string> screen_grab(const std::optional<std::string>&) { return fail(std::string(UNSUPPORTED_SCREEN)); }

Result<std::string> screen_record(const std::optional<std::string>&, std::uint32_t, VideoFormat) {
  return fail(std::string(UNSUPPORTED_SCREEN));
}

}  // namespace glimmet::screen
