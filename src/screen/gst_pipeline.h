#pragma once
// GStreamer run in this process, loaded on first use (dlopen), so that only
// processes that capture the screen load it. Used for the portal's PipeWire
// stream (stills) and for recordings.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "screen/image.h"

namespace glimmet::screen {

// The text when `elements` are not all installed, naming the Debian packages
// (from `packages`) that bring them; nothing when they are.
Status require_elements(const std::vector<std::string>& elements, const std::string& packages);

// True when GStreamer loads and has `element`.
bool has_element(const std::string& element);

// A pipeline from gst-launch syntax. Its last element is expected to be named
// "sink" when stills are taken from it. Stopped and freed on destruction.
class Pipeline {
 public:
  static Result<std::unique_ptr<Pipeline>> launch(const std::string& description);
  ~Pipeline();
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // Sets it playing; the first error it posted when that fails.
  Status play();
  // The newest frame the sink holds (its last sample), waiting up to `wait`
  // for a first one. Packed RGB formats only (the sink's caps restrict them).
  Result<RgbImage> latest_still(std::chrono::milliseconds wait);
  // Runs for `length`, then ends the stream and waits (at most `drain`) until
  // every element has written its end.
  Status run_then_finish(std::chrono::milliseconds length, std::chrono::milliseconds drain);

 private:
  explicit Pipeline(void* pipeline) : pipeline_(pipeline) {}
  // The first error on the bus within `wait`; "" when none, and `ended` when
  // the stream ended instead.
  std::string pop_error(std::chrono::milliseconds wait, bool* ended = nullptr);
  void* pipeline_;
};

// The caps of a still sink: packed 24/32-bit RGB layouts, converted from
// anything else upstream by videoconvert (which passes these through).
inline constexpr const char* STILL_CAPS =
    "video/x-raw,format={BGRx,BGRA,RGBx,RGBA,xRGB,ARGB,xBGR,ABGR,RGB,BGR}";

}  // namespace glimmet::screen
