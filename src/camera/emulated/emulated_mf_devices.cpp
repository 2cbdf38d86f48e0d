#include "camera/emulated/emulated_mf_devices.h"

#include <optional>
#include <thread>

#include "camera/media_foundation/mf_platform.h"
#include "camera/message.h"

namespace glimmet::camera {
namespace {

using Clock = EmulatedDevice::Clock;

// The errors Windows words for these cases.
constexpr const char* UNSUPPORTED =
    "The specified property ID is not supported for the specified property set. (0x80070492)";
constexpr const char* DENIED = "Access is denied. (0x80070005)";
constexpr const char* INVALID = "The parameter is incorrect. (0x80070057)";
// What Windows says when a camera another program streams from is started.
constexpr const char* IN_USE =
    "The hardware MFT failed to start streaming due to lack of hardware resources. (0xC00D3704)";
constexpr const char* PREEMPTED =
    "The video recording device is preempted by another immersive application. (0xC00D3EA3)";
constexpr const char* NOT_FUNCTIONING = "A device attached to the system is not functioning. (0x8007001F)";

constexpr Property PROPERTIES[] = {
    Property::Focus,      Property::Zoom,      Property::Pan,       Property::Tilt,
    Property::Exposure,   Property::Brightness, Property::Contrast, Property::Saturation,
    Property::Sharpness,  Property::Gain,       Property::WhiteBalance,
};

std::optional<Property> property_at(MfPropertySet set, long id) {
  for (Property p : PROPERTIES) {
    MfPropertyAddress address = mf_property_address(p);
    if (address.set == set && address.id == id) return p;
  }
  return std::nullopt;
}

std::string interface_name(MfPropertySet set) {
  return set == MfPropertySet::CameraControl ? "IAMCameraControl" : "IAMVideoProcAmp";
}

MfSubtype subtype_of(PixelFormat format) {
  switch (format) {
    case PixelFormat::Mjpeg: return MfSubtype::Mjpg;
    case PixelFormat::Yuyv: return MfSubtype::Yuy2;
    case PixelFormat::Nv12: return MfSubtype::Nv12;
    default: return MfSubtype::Other;
  }
}

}  // namespace

class EmulatedMfDevices::Device final : public MfDevice {
 public:
  Device(std::shared_ptr<EmulatedMfDevices> set, std::size_t camera) : set_(std::move(set)), camera_(camera) {}

  ~Device() override {
    std::lock_guard lock(set_->mutex_);
    if (set_->readers_[camera_] == this) {
      device().stop_stream();
      set_->readers_[camera_] = nullptr;
    }
    set_->preempted_.erase(this);
    --set_->open_;
  }

  Result<std::vector<MfMediaType>> native_types() override {
    std::lock_guard lock(set_->mutex_);
    std::vector<MfMediaType> types;
    for (const Mode& mode : device().modes())
      types.push_back(MfMediaType{std::uint32_t(types.size()), subtype_of(mode.format), mode.width, mode.height,
                                  std::uint32_t(mode.fps), 1});
    return types;
  }

  Status select_type(std::uint32_t index) override {
    std::lock_guard lock(set_->mutex_);
    auto modes = device().modes();
    if (index >= modes.size()) return fail(format_message("GetNativeMediaType: {}", INVALID));
    // Taken as given: a camera in use elsewhere, or kept from desktop apps,
    // fails only when its stream starts, as real drivers do.
    selected_ = modes[index];
    const Device*& reader = set_->readers_[camera_];
    if (reader == this) {
      device().stop_stream();
      reader = nullptr;
    }
    return {};
  }

  Result<MfMediaType> current_type() override {
    std::lock_guard lock(set_->mutex_);
    if (!selected_) return fail(format_message("GetCurrentMediaType: {}", INVALID));
    // A driver that delivers another format than it lists says so here.
    PixelFormat format = device().config().delivered_format.value_or(selected_->format);
    return MfMediaType{0, subtype_of(format), selected_->width, selected_->height, std::uint32_t(selected_->fps), 1};
  }

  Result<std::optional<std::string>> read_sample(std::chrono::milliseconds limit) override {
    Clock::time_point due;
    {
      std::lock_guard lock(set_->mutex_);
      if (!selected_) return fail(format_message("ReadSample: {}", INVALID));
      if (set_->preempted_.contains(this)) return fail(format_message("ReadSample: {}", PREEMPTED));
      EmulatedDevice& camera = device();
      const Device*& reader = set_->readers_[camera_];
      if (reader != this) {
        // The stream starts with this read.
        if (camera.config().denied == EmulatedCameraConfig::Denied::AtStreamStart)
          return fail(format_message("ReadSample: {}", DENIED));
        if (camera.config().busy || (reader && camera.streaming()))
          return fail(format_message("ReadSample: {}", IN_USE));
        camera.stop_stream();
        camera.choose(selected_->format, selected_->width, selected_->height);
        camera.choose_rate(selected_->fps);
        reader = this;
      }
      camera.start_stream();
      due = camera.frame_due();
    }
    auto deadline = Clock::now() + limit;
    if (due > deadline) {
      std::this_thread::sleep_until(deadline);
      return std::optional<std::string>();
    }
    std::this_thread::sleep_until(due);
    std::lock_guard lock(set_->mutex_);
    if (set_->preempted_.contains(this)) return fail(format_message("ReadSample: {}", PREEMPTED));
    EmulatedDevice& camera = device();
    if (!camera.streaming() || set_->readers_[camera_] != this)
      return fail(format_message("ReadSample: {}", NOT_FUNCTIONING));
    auto frame = camera.take_frame(camera.frame_size());
    if (!frame) return fail(format_message("ReadSample: {}", NOT_FUNCTIONING));
    return std::optional<std::string>(std::move(*frame));
  }

  Status flush() override {
    std::lock_guard lock(set_->mutex_);
    if (set_->readers_[camera_] == this) device().stop_stream();
    return {};
  }

  Result<MfPropertyRange> get_range(MfPropertySet set, long id) override {
    std::lock_guard lock(set_->mutex_);
    const EmulatedControl* control = find(set, id);
    if (!control) return fail(format_message("{}::GetRange: {}", interface_name(set), UNSUPPORTED));
    long caps = MF_FLAG_MANUAL;
    if (control->property == Property::Focus && device().control(Property::FocusAuto)) caps |= MF_FLAG_AUTO;
    return MfPropertyRange{control->min, control->max, control->step, control->default_value, caps};
  }

  Result<MfPropertyValue> get(MfPropertySet set, long id) override {
    std::lock_guard lock(set_->mutex_);
    const EmulatedControl* control = find(set, id);
    if (!control) return fail(format_message("{}::Get: {}", interface_name(set), UNSUPPORTED));
    return MfPropertyValue{control->value, control->property == Property::Focus && focus_auto() ? MF_FLAG_AUTO
                                                                                                 : MF_FLAG_MANUAL};
  }

  Status set(MfPropertySet set, long id, long value, long flags) override {
    std::lock_guard lock(set_->mutex_);
    auto failed = [&](const char* why) { return fail(format_message("{}::Set: {}", interface_name(set), why)); };
    const EmulatedControl* control = find(set, id);
    if (!control) return failed(UNSUPPORTED);
    Property property = control->property;
    bool automatic = (flags & MF_FLAG_AUTO) != 0;
    if ((flags & (MF_FLAG_AUTO | MF_FLAG_MANUAL)) == 0 || (flags & MF_FLAG_AUTO && flags & MF_FLAG_MANUAL))
      return failed(INVALID);
    if (property == Property::Focus) {
      // The focus's mode is the camera's automatic-focus switch.
      if (automatic && !device().control(Property::FocusAuto)) return failed(INVALID);
      if (device().control(Property::FocusAuto) && automatic != focus_auto())
        if (auto done = write(Property::FocusAuto, automatic ? 1 : 0); done) return failed(done);
      if (automatic) return {};
    } else if (automatic) {
      return failed(INVALID);
    }
    if (auto done = write(property, std::int32_t(value)); done) return failed(done);
    return {};
  }

 private:
  EmulatedDevice& device() { return *set_->cameras_[camera_]; }

  const EmulatedControl* find(MfPropertySet set, long id) {
    auto property = property_at(set, id);
    const EmulatedControl* control = property ? device().control(*property) : nullptr;
    // Every property here is an integer range; a menu has no counterpart.
    return control && control->type != ControlType::Menu ? control : nullptr;
  }

  bool focus_auto() {
    const EmulatedControl* control = device().control(Property::FocusAuto);
    return control && control->value != 0;
  }

  // The error text of a refused write, or none.
  const char* write(Property property, std::int32_t value) {
    switch (device().write_control(property, value)) {
      case EmulatedDevice::Write::Done: return nullptr;
      case EmulatedDevice::Write::Absent: return UNSUPPORTED;
      case EmulatedDevice::Write::Refused: return DENIED;
      case EmulatedDevice::Write::OutOfRange: return INVALID;
    }
    return INVALID;
  }

  std::shared_ptr<EmulatedMfDevices> set_;
  std::size_t camera_;
  std::optional<Mode> selected_;  // the native type the reader took
};

EmulatedMfDevices::EmulatedMfDevices(std::vector<EmulatedCameraConfig> cameras)
    : EmulatedCameraSet(std::move(cameras)), readers_(cameras_.size(), nullptr) {}

int EmulatedMfDevices::open_handles() {
  std::lock_guard lock(mutex_);
  return open_;
}

std::string EmulatedMfDevices::symbolic_link(std::size_t camera) const {
  return format_message("\\\\?\\usb#vid_1d6b&pid_0102&mi_00#7&{}&0&{}#{e5323777-f976-4f5b-9b55-b94699c46e44}\\global",
                        cameras_.at(camera)->config().serial, camera);
}

Result<std::vector<MfDeviceInfo>> EmulatedMfDevices::enumerate() {
  std::lock_guard lock(mutex_);
  std::vector<MfDeviceInfo> devices;
  for (std::size_t i = 0; i < cameras_.size(); ++i)
    devices.push_back(MfDeviceInfo{cameras_[i]->config().card, symbolic_link(i)});
  return devices;
}

Result<std::unique_ptr<MfDevice>> EmulatedMfDevices::open(const std::string& link) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < cameras_.size(); ++i) {
    if (symbolic_link(i) != link) continue;
    if (cameras_[i]->config().denied == EmulatedCameraConfig::Denied::AtOpen)
      return fail(format_message("MFCreateDeviceSource: {}", DENIED));
    ++cameras_[i]->opens;
    ++open_;
    return std::unique_ptr<MfDevice>(std::make_unique<Device>(shared_from_this(), i));
  }
  return fail("ActivateObject: The system cannot find the file specified. (0x80070002)");
}

void EmulatedMfDevices::preempt(std::size_t camera) {
  std::lock_guard lock(mutex_);
  const Device*& reader = readers_.at(camera);
  if (!reader) return;
  preempted_.insert(reader);
  cameras_[camera]->stop_stream();
  reader = nullptr;
}

}  // namespace glimmet::camera
