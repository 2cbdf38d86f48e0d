#pragma once
// The camera platform: the narrow set of operations the camera service needs
// from the operating system's capture layer. Every operation may fail with a
// plain error text; the service words the context around it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"

namespace glimmet::camera {

// In this order; the names are also how a format is printed in messages.
enum class PixelFormat { Mjpeg, Yuyv, Nv12, Gray, RawRgb, RawBgr };

std::string_view format_name(PixelFormat format);

struct Mode {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelFormat format = PixelFormat::Mjpeg;
  double fps = 0;  // frames per second
  bool operator==(const Mode&) const = default;
};

// One captured frame as the camera delivered it. For YUYV: 2 bytes per pixel
// in pairs (Y0, U, Y1, V), rows top to bottom without gaps.
struct Frame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelFormat format = PixelFormat::Mjpeg;
  std::string bytes;
};

struct CameraInfo {
  std::uint32_t position = 0;  // place in the enumeration
  std::string name;            // human-readable, as the camera reports it
  std::string description;
};

// Which camera to open: its enumeration position, or an identifier text the
// platform matches against its own names for a camera.
struct CameraRef {
  std::variant<std::uint32_t, std::string> value;
  bool operator==(const CameraRef&) const = default;
};

// The camera properties this system can address.
enum class Property {
  Focus, FocusAuto, Zoom, Pan, Tilt, Exposure,
  Brightness, Contrast, Saturation, Sharpness, Gain, WhiteBalance,
};

// A property by its standard kind, or by a raw platform identifier.
struct ControlAddress {
  Property property = Property::Focus;
  bool raw = false;
  std::uint32_t raw_id = 0;
};

struct IntRange {
  std::int64_t min, max, step, default_value, value;
  // The unit the system defines for the values ("log2 s", "100 µs", "K"),
  // empty where it defines none; values are never converted.
  std::string_view unit = {};
};
struct OnOff {
  bool default_value, value;
};
struct OtherControl {};  // a menu, a button, a string: not usable here

using ControlDescription = std::variant<IntRange, OnOff, OtherControl>;

// An opened camera, owned by one operation; only the platform that opened it
// looks inside.
class PlatformCamera {
 public:
  virtual ~PlatformCamera() = default;
  // True once a grab waited its whole time limit and no frame came: the
  // stream has stalled, and further grabs would only wait as long again.
  virtual bool stalled() const { return false; }
};

class CameraPlatform {
 public:
  virtual ~CameraPlatform() = default;

  virtual Result<std::vector<CameraInfo>> enumerate() = 0;
  // Opens the device; no mode is chosen yet and nothing streams.
  virtual Result<std::unique_ptr<PlatformCamera>> open(const CameraRef& ref) = 0;
  virtual Result<std::vector<Mode>> list_modes(PlatformCamera& camera) = 0;
  // Puts the opened camera into one of its modes.
  virtual Status set_mode(PlatformCamera& camera, const Mode& mode) = 0;
  virtual Status start(PlatformCamera& camera) = 0;
  // Blocks until the next frame is there.
  virtual Result<Frame> grab(PlatformCamera& camera) = 0;
  virtual Result<ControlDescription> read_control(PlatformCamera& camera, const ControlAddress& control) = 0;
  virtual Status set_control(PlatformCamera& camera, const ControlAddress& control, std::int64_t value) = 0;
  virtual Status stop(PlatformCamera& camera) = 0;
  // Releases the camera, stopping a running stream first (a failure to stop
  // is ignored).
  virtual void close(PlatformCamera& camera) = 0;

  // When opening a camera failed for a reason the user can lift in the
  // system's settings (a privacy switch that keeps apps from cameras), the
  // note to list it with; none when the failure means the camera is not
  // usable now (busy, gone, no mode), and it is left out of the list.
  virtual std::optional<std::string> blocked_note(std::string_view open_error) {
    (void)open_error;
    return std::nullopt;
  }
  // Whether another program has reached for this open camera since it began
  // to stream, so that a camera kept streaming between requests should let
  // it go. False where the system cannot tell.
  virtual bool wanted_elsewhere(PlatformCamera& camera) {
    (void)camera;
    return false;
  }

  // What the user can do about an error of this platform, when it knows more
  // than the error says (another program holds the camera, a setting blocks
  // it); none otherwise.
  virtual std::optional<std::string> advice(std::string_view error) {
    (void)error;
    return std::nullopt;
  }
};

}  // namespace glimmet::camera
