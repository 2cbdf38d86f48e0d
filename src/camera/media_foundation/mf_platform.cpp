#include "camera/media_foundation/mf_platform.h"

#include <climits>
#include <cstdio>
#include <optional>

#include "camera/message.h"

namespace glimmet::camera {
namespace {

std::optional<PixelFormat> format_of(MfSubtype subtype) {
  switch (subtype) {
    case MfSubtype::Mjpg: return PixelFormat::Mjpeg;
    case MfSubtype::Yuy2: return PixelFormat::Yuyv;
    case MfSubtype::Nv12: return PixelFormat::Nv12;
    default: return std::nullopt;
  }
}

std::optional<Mode> mode_of(const MfMediaType& type) {
  auto format = format_of(type.subtype);
  if (!format) return std::nullopt;
  double fps = type.rate_denominator == 0 ? 30 : double(type.rate_numerator) / type.rate_denominator;
  return Mode{type.width, type.height, *format, fps};
}

// Symbolic links are case-insensitive device paths.
bool same_link(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// An open device, the native types last listed and the type chosen.
struct MfCamera final : PlatformCamera {
  std::unique_ptr<MfDevice> device;
  std::vector<MfMediaType> types;
  Mode mode;
  bool streaming = false;
  bool stalled_ = false;

  bool stalled() const override { return stalled_; }
};

MfCamera& as_mf(PlatformCamera& camera) { return static_cast<MfCamera&>(camera); }

constexpr MfPropertyAddress ADDRESSES[] = {
    {MfPropertySet::CameraControl, mf_property::FOCUS},      // Focus
    {MfPropertySet::CameraControl, mf_property::FOCUS},      // FocusAuto: the focus's Auto flag
    {MfPropertySet::CameraControl, mf_property::ZOOM},
    {MfPropertySet::CameraControl, mf_property::PAN},
    {MfPropertySet::CameraControl, mf_property::TILT},
    {MfPropertySet::CameraControl, mf_property::EXPOSURE},
    {MfPropertySet::VideoProcAmp, mf_property::BRIGHTNESS},
    {MfPropertySet::VideoProcAmp, mf_property::CONTRAST},
    {MfPropertySet::VideoProcAmp, mf_property::SATURATION},
    {MfPropertySet::VideoProcAmp, mf_property::SHARPNESS},
    {MfPropertySet::VideoProcAmp, mf_property::GAIN},
    {MfPropertySet::VideoProcAmp, mf_property::WHITE_BALANCE},
};

// Automatic focus is addressed by its standard kind only: a raw id names a
// property of the row's interface.
bool is_focus_auto(const ControlAddress& control) { return !control.raw && control.property == Property::FocusAuto; }

MfPropertyAddress address_of(const ControlAddress& control) {
  MfPropertyAddress address = mf_property_address(control.property);
  if (control.raw) address.id = long(control.raw_id);
  return address;
}

// The units IAMCameraControl and IAMVideoProcAmp define; the others have none.
// Exposure is log2 seconds: -5 is 1/32 s, 0 is 1 s.
std::string_view unit_of(const ControlAddress& control) {
  if (control.raw) return {};
  switch (control.property) {
    case Property::Focus:  // the distance that is in focus
    case Property::Zoom: return "mm";
    case Property::Pan:
    case Property::Tilt: return "deg";
    case Property::Exposure: return "log2 s";
    case Property::WhiteBalance: return "K";
    default: return {};
  }
}

constexpr const char* PRIVACY_ADVICE =
    "Windows' camera privacy setting keeps desktop apps from the camera: allow them in Settings → Privacy & "
    "security → Camera → \"Let desktop apps access your camera\" (ms-settings:privacy-webcam), then try again.";
constexpr const char* IN_USE_ADVICE =
    "Another program is using the camera (a video call, the Camera app): close it there, then try again.";
constexpr const char* PREEMPTED_ADVICE = "Another program took the camera over.";

}  // namespace

bool mf_error_is(std::string_view error, std::uint32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "(0x%08X)", static_cast<unsigned>(code));
  return error.find(text) != std::string_view::npos;
}

namespace {

const char* advice_for(std::string_view error) {
  if (mf_error_is(error, mf_code::ACCESS_DENIED)) return PRIVACY_ADVICE;
  if (mf_error_is(error, mf_code::IN_USE)) return IN_USE_ADVICE;
  if (mf_error_is(error, mf_code::PREEMPTED)) return PREEMPTED_ADVICE;
  return nullptr;
}

}  // namespace

std::string explained(std::string error) {
  if (const char* advice = advice_for(error)) error = error + " — " + advice;
  return error;
}

MfPropertyAddress mf_property_address(Property property) { return ADDRESSES[static_cast<int>(property)]; }

MfPlatform::MfPlatform(std::shared_ptr<MfDevices> devices, std::chrono::milliseconds grab_timeout)
    : devices_(std::move(devices)), grab_timeout_(grab_timeout) {}

Result<std::vector<CameraInfo>> MfPlatform::enumerate() {
  auto devices = devices_->enumerate();
  if (!devices) return fail(devices.error());
  std::vector<CameraInfo> cameras;
  std::uint32_t position = 0;
  for (auto& device : *devices) cameras.push_back(CameraInfo{position++, device.friendly_name, device.symbolic_link});
  return cameras;
}

Result<std::unique_ptr<PlatformCamera>> MfPlatform::open(const CameraRef& ref) {
  auto devices = devices_->enumerate();
  if (!devices) return fail(devices.error());
  std::string link;
  if (auto* position = std::get_if<std::uint32_t>(&ref.value)) {
    if (*position >= devices->size()) return fail(format_message("no camera at position {}", *position));
    link = (*devices)[*position].symbolic_link;
  } else {
    // An identifier: the device's symbolic link.
    const std::string& id = std::get<std::string>(ref.value);
    for (auto& device : *devices)
      if (link.empty() && same_link(device.symbolic_link, id)) link = device.symbolic_link;
    if (link.empty()) return fail(format_message("no camera matches '{}'", id));
  }
  auto device = devices_->open(link);
  if (!device) return fail(explained(device.error()));
  auto camera = std::make_unique<MfCamera>();
  camera->device = std::move(*device);
  return std::unique_ptr<PlatformCamera>(std::move(camera));
}

Result<std::vector<Mode>> MfPlatform::list_modes(PlatformCamera& platform_camera) {
  auto& camera = as_mf(platform_camera);
  auto types = camera.device->native_types();
  if (!types) return fail(types.error());
  camera.types = std::move(*types);
  std::vector<Mode> modes;
  for (const auto& type : camera.types)
    if (auto mode = mode_of(type)) modes.push_back(*mode);
  return modes;
}

Status MfPlatform::set_mode(PlatformCamera& platform_camera, const Mode& mode) {
  auto& camera = as_mf(platform_camera);
  if (camera.types.empty())
    if (auto listed = list_modes(camera); !listed) return fail(listed.error());
  for (const auto& type : camera.types) {
    if (mode_of(type) != mode) continue;
    if (auto selected = camera.device->select_type(type.index); !selected) return fail(explained(selected.error()));
    // Frames come in the type the device took, which a driver may have
    // changed.
    auto current = camera.device->current_type();
    if (!current) return fail(current.error());
    auto taken = mode_of(*current);
    if (!taken) return fail("SetCurrentMediaType: the camera chose a pixel format this build cannot read");
    camera.mode = *taken;
    return {};
  }
  return fail(format_message("the camera has no {} mode of {}x{}", format_name(mode.format), mode.width, mode.height));
}

Status MfPlatform::start(PlatformCamera& platform_camera) {
  // The source reader starts streaming with the first sample asked for.
  as_mf(platform_camera).streaming = true;
  return {};
}

Result<Frame> MfPlatform::grab(PlatformCamera& platform_camera) {
  auto& camera = as_mf(platform_camera);
  if (!camera.streaming) return fail("the stream is not running");
  // The stream starts with the first read: a camera in use elsewhere, or
  // kept from desktop apps, says so here.
  auto sample = camera.device->read_sample(grab_timeout_);
  if (!sample) return fail(explained(sample.error()));
  if (!*sample) {
    camera.stalled_ = true;
    return fail(format_message("no frame arrived within {} ms", grab_timeout_.count()));
  }
  return Frame{camera.mode.width, camera.mode.height, camera.mode.format, std::move(**sample)};
}

Result<ControlDescription> MfPlatform::read_control(PlatformCamera& platform_camera, const ControlAddress& control) {
  auto& camera = as_mf(platform_camera);
  MfPropertyAddress address = address_of(control);
  auto range = camera.device->get_range(address.set, address.id);
  if (!range) return fail(range.error());
  auto current = camera.device->get(address.set, address.id);
  if (!current) return fail(current.error());
  if (is_focus_auto(control)) {
    // A focus that can run by itself; cameras power up in automatic focus.
    if (!(range->caps & MF_FLAG_AUTO)) return fail("the camera's focus has no automatic mode");
    return ControlDescription(OnOff{true, (current->flags & MF_FLAG_AUTO) != 0});
  }
  return ControlDescription(
      IntRange{range->min, range->max, range->step, range->default_value, current->value, unit_of(control)});
}

Status MfPlatform::set_control(PlatformCamera& platform_camera, const ControlAddress& control, std::int64_t value) {
  auto& camera = as_mf(platform_camera);
  MfPropertyAddress address = address_of(control);
  if (value < LONG_MIN || value > LONG_MAX) return fail(format_message("{} is out of the property's range", value));
  if (is_focus_auto(control)) {
    // Switching modes keeps the lens where it is.
    auto current = camera.device->get(address.set, address.id);
    if (!current) return fail(current.error());
    return camera.device->set(address.set, address.id, current->value, value != 0 ? MF_FLAG_AUTO : MF_FLAG_MANUAL);
  }
  // A value set by hand takes the property out of its automatic mode.
  return camera.device->set(address.set, address.id, long(value), MF_FLAG_MANUAL);
}

Status MfPlatform::stop(PlatformCamera& platform_camera) {
  auto& camera = as_mf(platform_camera);
  if (!camera.streaming) return {};
  camera.streaming = false;
  return camera.device->flush();
}

std::optional<std::string> MfPlatform::advice(std::string_view error) {
  if (const char* advice = advice_for(error)) return std::string(advice);
  return std::nullopt;
}

std::optional<std::string> MfPlatform::blocked_note(std::string_view open_error) {
  if (!mf_error_is(open_error, mf_code::ACCESS_DENIED)) return std::nullopt;
  return std::string(PRIVACY_ADVICE);
}

void MfPlatform::close(PlatformCamera& platform_camera) {
  auto& camera = as_mf(platform_camera);
  if (!camera.device) return;
  (void)stop(camera);
  camera.device.reset();
}

}  // namespace glimmet::camera
