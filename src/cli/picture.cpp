#include "cli/picture.h"

#include "cli/focus_summary.h"
#include "cli/jpeg_size.h"

namespace glimmet::cli {

namespace {

std::string text_member(const Json& value, const char* name) {
  return value.is_object() && value.contains(name) && value[name].is_string() ? value[name].get<std::string>() : "";
}

}  // namespace

ApiResult<Picture> take_picture(const ApiClient& api, FrameAsk ask, bool focus_first) {
  Picture picture;
  if (focus_first) {
    if (is_source_device(ask.device)) {
      picture.focus_note = ask.device + " is not a webcam, so there is no lens to focus; photographed as it is";
    } else {
      Json body = Json::object();
      if (!ask.device.empty()) body["device"] = ask.device;
      auto sweep = api.post_json("/api/focus", body);
      if (sweep) {
        picture.focus_note = focus_line(sweep->value);
        // The frame comes from the camera that was focused.
        if (ask.device.empty()) ask.device = text_member(sweep->value, "device");
      } else if (sweep.error().status == 0 || sweep.error().status == 404) {
        // Not running, or no camera at all: there is nothing to photograph either.
        return std::unexpected(sweep.error());
      } else {
        // No software focus (or the sweep failed): photograph without it; a
        // camera that cannot work at all fails again at the frame, with its reason.
        picture.focus_note = "no focus: " + sweep.error().message;
      }
    }
  }
  if (ask.device.empty()) {
    auto chosen = api.default_device();
    if (!chosen) return std::unexpected(chosen.error());
    ask.device = *chosen;
  }
  auto jpeg = api.frame(ask);
  if (!jpeg) return std::unexpected(jpeg.error());
  picture.device = ask.device;
  picture.jpeg = std::move(*jpeg);
  return picture;
}

std::string pixel_size_text(const std::string& jpeg) {
  auto size = jpeg_size(jpeg);
  return size ? std::to_string(size->width) + "x" + std::to_string(size->height) : "unknown size";
}

}  // namespace glimmet::cli
