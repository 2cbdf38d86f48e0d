#pragma once
// The one place the Media Foundation layer reaches Windows: video capture
// devices as MFEnumDeviceSources lists them, their native media types, a
// source reader on one of them, and the IAMCameraControl / IAMVideoProcAmp
// properties of its media source. SystemMfDevices (mf_system_devices.cpp)
// makes the COM calls; the emulated camera answers them in-process, so the
// layer above runs unchanged against either.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace glimmet::camera {

struct MfDeviceInfo {
  std::string friendly_name;  // MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME
  std::string symbolic_link;  // ..._SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK: stable for a plugged device
};

// The media subtypes this layer tells apart.
enum class MfSubtype { Mjpg, Yuy2, Nv12, Other };

// One native media type of the first video stream.
struct MfMediaType {
  std::uint32_t index = 0;  // for GetNativeMediaType / select_type
  MfSubtype subtype = MfSubtype::Other;
  std::uint32_t width = 0, height = 0;                 // MF_MT_FRAME_SIZE
  std::uint32_t rate_numerator = 0, rate_denominator = 0;  // MF_MT_FRAME_RATE
};

// Which interface of the media source a property belongs to.
enum class MfPropertySet { CameraControl, VideoProcAmp };

// CameraControl_Flags_* and VideoProcAmp_Flags_* (the same values in both).
constexpr long MF_FLAG_AUTO = 0x1;
constexpr long MF_FLAG_MANUAL = 0x2;

// CameraControl_* and VideoProcAmp_* property ids.
namespace mf_property {
constexpr long PAN = 0, TILT = 1, ZOOM = 3, EXPOSURE = 4, FOCUS = 6;
constexpr long BRIGHTNESS = 0, CONTRAST = 1, SATURATION = 3, SHARPNESS = 4, WHITE_BALANCE = 7, GAIN = 9;
}  // namespace mf_property

// What GetRange answers.
struct MfPropertyRange {
  long min = 0, max = 0, step = 0, default_value = 0;
  long caps = 0;  // the flags the property supports
};

// What Get answers.
struct MfPropertyValue {
  long value = 0;
  long flags = 0;
};

// HRESULTs this layer words for the user. Errors of the seam end with the
// code as "(0x80070005)", after the system's text.
namespace mf_code {
constexpr std::uint32_t ACCESS_DENIED = 0x80070005;  // E_ACCESSDENIED: the camera privacy setting
// MF_E_HW_MFT_FAILED_START_STREAMING: what a camera another program is
// streaming from answers when the stream starts.
constexpr std::uint32_t IN_USE = 0xC00D3704;
constexpr std::uint32_t PREEMPTED = 0xC00D3EA3;  // MF_E_VIDEO_RECORDING_DEVICE_PREEMPTED
}  // namespace mf_code

// Whether an error text of the seam carries this code.
bool mf_error_is(std::string_view error, std::uint32_t code);

// One opened device: its media source, and a source reader over it once a
// type has been selected. Released on destruction.
class MfDevice {
 public:
  virtual ~MfDevice() = default;

  virtual Result<std::vector<MfMediaType>> native_types() = 0;
  // Makes the native type at `index` the reader's current type.
  virtual Status select_type(std::uint32_t index) = 0;
  // The reader's current type, as the device took it (index unused).
  virtual Result<MfMediaType> current_type() = 0;
  // The next sample's bytes (contiguous). The first read starts the stream.
  // Waits at most `limit`: none when no sample came in time (the request
  // stays pending and the next read collects it).
  virtual Result<std::optional<std::string>> read_sample(std::chrono::milliseconds limit) = 0;
  // Stops delivery: pending samples are dropped, the next read starts again.
  virtual Status flush() = 0;

  virtual Result<MfPropertyRange> get_range(MfPropertySet set, long property) = 0;
  virtual Result<MfPropertyValue> get(MfPropertySet set, long property) = 0;
  virtual Status set(MfPropertySet set, long property, long value, long flags) = 0;
};

class MfDevices {
 public:
  virtual ~MfDevices() = default;
  // The video capture devices, in the system's order.
  virtual Result<std::vector<MfDeviceInfo>> enumerate() = 0;
  // Activates the device with this symbolic link.
  virtual Result<std::unique_ptr<MfDevice>> open(const std::string& symbolic_link) = 0;
};

// The real Media Foundation.
std::shared_ptr<MfDevices> system_mf_devices();

}  // namespace glimmet::camera
