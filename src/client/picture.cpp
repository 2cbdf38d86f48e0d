#include "client/picture.h"

#include "client/focus_summary.h"
#include "client/jpeg_size.h"

namespace glimmet::client {

namespace {

std::string text_member(const Json& value, const char* name) {
  return value.is_object() && value.contains(name) && value[name].is_string() ? value[name].get<std::string>() : "";
}

}  // namespace

boost::asio::awaitable<ApiResult<Picture>> take_picture(Backend& backend, FrameAsk ask, bool focus_first) {
  Picture picture;
  if (focus_first) {
    if (is_source_device(ask.device)) {
      picture.focus_note = ask.device + " is not a webcam, so there is no lens to focus; photographed as it is";
    } else {
      // Named before it is awaited: g++ 12 destroys temporaries that live
      // across a co_await (the argument) twice.
      auto focusing = backend.focus(ask.device);
      auto sweep = co_await std::move(focusing);
      if (sweep) {
        picture.focus_note = focus_line(*sweep);
        // The frame comes from the camera that was focused.
        if (ask.device.empty()) ask.device = text_member(*sweep, "device");
      } else if (sweep.error().status == 0 || sweep.error().status == 404) {
        // Not running, or no camera at all: there is nothing to photograph either.
        co_return std::unexpected(sweep.error());
      } else {
        // No software focus (or the sweep failed): photograph without it; a
        // camera that cannot work at all fails again at the frame, with its reason.
        picture.focus_note = "no focus: " + sweep.error().message;
      }
    }
  }
  if (ask.device.empty()) {
    auto chosen = co_await backend.default_device();
    if (!chosen) co_return std::unexpected(chosen.error());
    ask.device = *chosen;
  }
  auto fetching = backend.frame(ask);
  auto jpeg = co_await std::move(fetching);
  if (!jpeg) co_return std::unexpected(jpeg.error());
  picture.device = ask.device;
  picture.jpeg = std::move(*jpeg);
  co_return picture;
}

std::string pixel_size_text(const std::string& jpeg) {
  auto size = jpeg_size(jpeg);
  return size ? std::to_string(size->width) + "x" + std::to_string(size->height) : "unknown size";
}

}  // namespace glimmet::client
