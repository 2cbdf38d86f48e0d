// Windows has no screen capture path yet: the screen is listed nowhere and
// both operations answer the unsupported message once their inputs are checked.
#include "screen/screen.h"

namespace glimmet::screen {

std::optional<ScreenPath> screen_path() { return std::nullopt; }

std::string_view path_note(ScreenPath) { return {}; }

Result<ScreenGrab> screen_grab(const std::optional<std::string>&) { return fail(std::string(UNSUPPORTED_SCREEN)); }

Result<Recording> screen_record(const std::optional<std::string>&, std::uint32_t, VideoFormat) {
  return fail(std::string(UNSUPPORTED_SCREEN));
}

}  // namespace glimmet::screen
