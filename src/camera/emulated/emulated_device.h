#pragma once
// The emulated camera's hardware, whichever capture layer it sits behind: its
// modes, its controls, its stream and the picture it sends, with the faults
// tests inject. The V4L2 emulation (emulated_camera.h) and the Media
// Foundation one (emulated_mf_devices.h) translate their system's calls onto
// it, so both systems' capture layers run against the same camera.
// Each camera offers MJPEG and YUYV modes (or, as configured, any of MJPEG,
// YUYV and NV12), the twelve usual controls, and a
// test chart rendered blurred in proportion to how far the lens is from its
// in-focus position, so a focus sweep finds one clear peak.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "camera/camera_platform.h"
#include "camera/emulated/scene.h"

namespace glimmet::camera {

enum class ControlType { Integer, Boolean, Menu };

struct EmulatedControl {
  Property property;
  ControlType type;
  std::int32_t min, max, step, default_value, value;
};

struct EmulatedSize {
  std::uint32_t width, height;
  std::vector<std::uint32_t> rates;  // frames per second
};

struct EmulatedCameraConfig {
  std::string card = "Glimmet Demo Camera";
  std::string serial = "0001";
  bool mjpeg = true;
  bool yuyv = true;
  bool nv12 = false;
  std::vector<EmulatedSize> sizes = {{640, 480, {60, 30, 15}}, {1280, 720, {30, 15}}, {1920, 1080, {30, 5}}};
  std::vector<EmulatedControl> controls = default_controls();
  std::int32_t in_focus = 120;  // the lens position that renders sharp
  bool flat_scene = false;      // one grey level: nothing to be sharp about
  bool pacing = true;           // deliver frames at the mode's rate; off: at once

  // Faults.
  bool busy = false;                  // claimed by another program
  // Windows' camera privacy setting keeps desktop apps from the camera: the
  // device cannot be activated, or its stream cannot start (the Media
  // Foundation emulation; V4L2 has no such switch).
  enum class Denied { No, AtOpen, AtStreamStart } denied = Denied::No;
  std::set<int> failing_grabs;        // grab numbers (from 1 per stream) that fail
  std::set<int> throwing_grabs;       // grab numbers whose driver code throws
  std::size_t mjpeg_zero_tail = 0;    // zero bytes after each MJPEG frame
  std::size_t mjpeg_garbage_tail = 0; // junk bytes (no end marker) after each MJPEG frame
  bool mjpeg_all_zero = false;        // MJPEG buffers hold only zeros
  bool mjpeg_huffman_tables = true;   // off: MJPEG frames without their DHT, as many UVC webcams send them
  bool stalled = false;               // the stream starts but no frame ever comes
  std::set<Property> refused_controls;  // controls whose writes fail
  // A driver that delivers this pixel format whatever was asked, while still
  // listing only its MJPEG and YUYV modes; none: the format asked for, as a
  // sound driver does.
  std::optional<PixelFormat> delivered_format;

  // Focus 0..250 step 5, automatic focus on, zoom 100..500, and so on.
  static std::vector<EmulatedControl> default_controls();
};

// Cameras that offer one uncompressed format and no MJPEG, as many cheap and
// industrial cameras (YUYV) and Windows drivers (NV12) do.
EmulatedCameraConfig yuyv_only(EmulatedCameraConfig config = {});
EmulatedCameraConfig nv12_only(EmulatedCameraConfig config = {});

// Removes or replaces one control of a configuration.
EmulatedCameraConfig without_control(EmulatedCameraConfig config, Property property);
EmulatedCameraConfig with_control(EmulatedCameraConfig config, EmulatedControl control);

// One emulated camera. Not locked itself: its owner serialises the calls.
class EmulatedDevice {
 public:
  using Clock = std::chrono::steady_clock;

  explicit EmulatedDevice(EmulatedCameraConfig config) : config_(std::move(config)) {}

  const EmulatedCameraConfig& config() const { return config_; }
  int opens = 0;    // counted by the seam that opens it
  int streams = 0;  // streams started
  int frames = 0;   // frames taken, failed ones too, over all streams

  // The formats it lists: MJPEG, YUYV, NV12, those it has.
  std::vector<PixelFormat> formats() const;
  // Every mode: each format in each size at each rate, in that order.
  std::vector<Mode> modes() const;

  // Chooses a mode as a driver does: an unknown format becomes the first one
  // it has, a size the nearest one it has, the rate the size's first; then the
  // configured delivered format, if any, overrides the format. False when it
  // has no format at all.
  bool choose(PixelFormat format, std::uint32_t width, std::uint32_t height);
  // The size's rate nearest to `wanted`.
  void choose_rate(double wanted);
  PixelFormat format() const { return format_; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  std::uint32_t rate() const { return rate_; }
  // Bytes of one frame in the chosen mode (MJPEG: the worst case, as drivers
  // reserve).
  std::size_t frame_size() const;

  bool streaming() const { return streaming_; }
  void start_stream();
  void stop_stream() { streaming_ = false; }
  // When the next frame is there: never for a stalled camera, now when
  // unpaced.
  Clock::time_point frame_due() const;
  // The next frame, once due (the caller waits for frame_due): counts the
  // grab; a failing grab gives none, a throwing one throws. `capacity` is what
  // an all-zero MJPEG buffer fills.
  std::optional<std::string> take_frame(std::size_t capacity);

  // The subject moves: `in_focus` is the lens position that renders it sharp from now on.
  void move_subject(std::int32_t in_focus) { config_.in_focus = in_focus; }

  EmulatedControl* control(Property property);
  enum class Write { Done, Absent, Refused, OutOfRange };
  // Writes a control as the hardware takes it: a value between two steps is
  // kept as given.
  Write write_control(Property property, std::int32_t value);

 private:
  std::uint32_t blur_radius();
  std::string render_yuyv();
  std::string convert_yuyv(const std::string& yuyv) const;
  const EmulatedSize* nearest_size(std::uint32_t width, std::uint32_t height) const;
  std::chrono::nanoseconds frame_interval() const;

  EmulatedCameraConfig config_;
  PixelFormat format_ = PixelFormat::Mjpeg;
  std::uint32_t width_ = 0, height_ = 0, rate_ = 30;
  bool streaming_ = false;
  int grabs_ = 0;  // frames taken since the stream started
  Clock::time_point next_frame_;

  // The sharp chart per size, and the last blurred luma.
  std::map<std::pair<std::uint32_t, std::uint32_t>, ScenePlanes> charts_;
  std::uint32_t blurred_radius_ = UINT32_MAX, blurred_width_ = 0, blurred_height_ = 0;
  std::vector<std::uint8_t> blurred_;
  // The last frame as sent, for as long as format, size and blur stay: the
  // chart does not move, so a camera that streams for long sends it again
  // rather than drawing and encoding it anew each time.
  struct SentFrame {
    PixelFormat format;
    std::uint32_t width, height, radius;
    std::string bytes;
  };
  std::optional<SentFrame> sent_;
};

// Several emulated cameras behind one system's seam, and what tests look at in
// them.
class EmulatedCameraSet {
 public:
  explicit EmulatedCameraSet(std::vector<EmulatedCameraConfig> cameras);
  virtual ~EmulatedCameraSet() = default;

  // The current value of a control of camera i (what the "hardware" holds).
  std::int32_t control_value(std::size_t camera, Property property);
  // How many times camera i was opened; streams started on it.
  int opens(std::size_t camera);
  int streams_started(std::size_t camera);
  // Frames taken from camera i, over all its streams.
  int frames_taken(std::size_t camera);
  // The subject before camera i moves, so that another lens position renders it sharp.
  void move_subject(std::size_t camera, std::int32_t in_focus);
  // Handles open across all cameras (0 when everything was closed).
  virtual int open_handles() = 0;

 protected:
  std::mutex mutex_;
  std::vector<std::unique_ptr<EmulatedDevice>> cameras_;
};

}  // namespace glimmet::camera
